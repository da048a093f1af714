/*
 * Keeps the three typed texts for QML. A setter signals only when the text really differs, so a
 * field bound both ways to its property does not keep triggering itself.
 */
#include "app/main-window/NewTemplateForm.hpp"

#include "app/main-window/DashboardTabRows.hpp"

namespace quorvex {

void NewTemplateForm::setNewTemplateName(const QString& text)
{
    if (text == newTemplateName_) return;
    newTemplateName_ = text;
    emit newTemplateNameChanged();
}

void NewTemplateForm::setNewTemplateExtension(const QString& text)
{
    if (text == newTemplateExtension_) return;
    newTemplateExtension_ = text;
    emit newTemplateExtensionChanged();
}

void NewTemplateForm::setNewTemplateContent(const QString& text)
{
    if (text == newTemplateContent_) return;
    newTemplateContent_ = text;
    emit newTemplateContentChanged();
}

// Static: it judges the texts passed in, not the stored ones.
bool NewTemplateForm::canAddCustomTemplate(const QString& name, const QString& extension)
{
    return DashboardTabRows::isTemplateFormComplete(name, extension);
}

}  // namespace quorvex
