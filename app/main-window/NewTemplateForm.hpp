#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace quorvex {

// The texts of the templates tab's form for a new custom template, as typed. Main thread only.
class NewTemplateForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the dashboard model")
    Q_PROPERTY(QString newTemplateName READ newTemplateName WRITE setNewTemplateName NOTIFY newTemplateNameChanged)
    Q_PROPERTY(QString newTemplateExtension READ newTemplateExtension WRITE setNewTemplateExtension NOTIFY
                   newTemplateExtensionChanged)
    Q_PROPERTY(
        QString newTemplateContent READ newTemplateContent WRITE setNewTemplateContent NOTIFY newTemplateContentChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QString newTemplateName() const { return newTemplateName_; }
    void setNewTemplateName(const QString& text);
    [[nodiscard]] QString newTemplateExtension() const { return newTemplateExtension_; }
    void setNewTemplateExtension(const QString& text);
    [[nodiscard]] QString newTemplateContent() const { return newTemplateContent_; }
    void setNewTemplateContent(const QString& text);

    // Both texts hold something besides white space and line breaks.
    Q_INVOKABLE static bool canAddCustomTemplate(const QString& name, const QString& extension);

signals:
    void newTemplateNameChanged();
    void newTemplateExtensionChanged();
    void newTemplateContentChanged();

private:
    QString newTemplateName_;
    QString newTemplateExtension_;
    QString newTemplateContent_;
};

}  // namespace quorvex
