#pragma once

#include "app/platform/PanelHost.hpp"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <vector>

namespace quorvex::testing {

// Panels that only record what was asked of them. The factory keeps a record per panel made,
// which outlives the panel, so tests can see a panel that was already destroyed.
class FakePanels {
public:
    struct Record {
        QUrl view;
        QPointer<QObject> model;
        PanelOptions options;
        QString title;
        int showCount = 0;
        int showBesideCount = 0;
        int closeCount = 0;
        int modelChangeCount = 0;  // setModel calls
        bool visible = false;
        bool destroyed = false;
        Panel* panel = nullptr;  // null once destroyed
    };

    [[nodiscard]] PanelFactory factory()
    {
        return [this](const QUrl& view, QObject* model, PanelOptions options) -> std::unique_ptr<Panel> {
            auto record = std::make_shared<Record>();
            record->view = view;
            record->model = model;
            record->title = options.title;
            record->options = std::move(options);
            auto panel = std::make_unique<FakePanel>(record);
            record->panel = panel.get();
            records.push_back(record);
            return panel;
        };
    }

    // The panels made, oldest first.
    std::vector<std::shared_ptr<Record>> records;

    // Closes the panel as its window's close button would (runs onClosed).
    static void userCloses(Record& record)
    {
        if (record.panel != nullptr) record.panel->close();
    }

private:
    class FakePanel final : public Panel {
    public:
        explicit FakePanel(std::shared_ptr<Record> record) : record_(std::move(record)) {}
        ~FakePanel() override
        {
            record_->destroyed = true;
            record_->panel = nullptr;
        }
        void show() override
        {
            ++record_->showCount;
            record_->visible = true;
        }
        void showBeside(const QRect&) override
        {
            ++record_->showBesideCount;
            record_->visible = true;
        }
        void close() override
        {
            ++record_->closeCount;
            const bool wasVisible = record_->visible;
            record_->visible = false;
            if (wasVisible && onClosed) onClosed();
        }
        bool isVisible() const override { return record_->visible; }
        void setTitle(const QString& title) override { record_->title = title; }
        void setModel(QObject* model) override
        {
            record_->model = model;
            ++record_->modelChangeCount;
        }

    private:
        std::shared_ptr<Record> record_;
    };
};

}  // namespace quorvex::testing
