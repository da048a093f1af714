#pragma once

#include "core/model/KeyboardShortcuts.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QKeyEvent;

namespace quorvex {

// Records one keyboard shortcut: while recording, an event filter on the application takes every
// key press (and the shortcut check before it, so no window shortcut fires) until a press with
// Ctrl, Alt or Meta gives a shortcut or Escape cancels. At most one recorder of the application
// records: starting one stops the other. Main thread only.
class ShortcutRecorderState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

public:
    using Capture = std::function<void(const KeyboardShortcutSpec&)>;
    using Beep = std::function<void()>;

    explicit ShortcutRecorderState(QObject* parent = nullptr);
    ~ShortcutRecorderState() override;
    ShortcutRecorderState(const ShortcutRecorderState&) = delete;
    ShortcutRecorderState& operator=(const ShortcutRecorderState&) = delete;

    [[nodiscard]] bool isRecording() const { return isRecording_; }
    // The recorded shortcut goes to onCapture once, after recording has stopped.
    void beginRecording(Capture onCapture);
    // For views: the recorded shortcut arrives as captured().
    Q_INVOKABLE void beginRecording();
    // Safe at any time.
    Q_INVOKABLE void stopRecording();

    // The sound of a refused key for every recorder (QApplication::beep); returns the one it replaces.
    static Beep setBeep(Beep beep);

signals:
    void isRecordingChanged();
    void captured(int keyCode, int modifiers, const QString& keyCharacter);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleKeyPress(const QKeyEvent& event);

    bool isRecording_ = false;
    bool monitorInstalled_ = false;
    Capture onCapture_;
};

}  // namespace quorvex
