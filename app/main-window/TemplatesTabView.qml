import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvex

// Its rows and inline components name the view's ids (docs/CONVENTIONS.md, View models).
// qmllint disable unqualified

// The templates tab: every new-file template with its switch (custom ones also removable), and
// a form that adds a custom template. The form's texts live in the dashboard's template form.
Item {
    id: root
    required property DashboardViewModel model
    readonly property NewTemplateForm templateForm: root.model.templateForm
    objectName: "templatesTab"

    readonly property var templates: root.model.templateRows

    // Every text through the model; reading isRTL ties the binding to a language switch.
    function tr(key, args) {
        root.model.isRTL;
        return root.model.t(key, args ?? []);
    }
    function addTemplate() {
        root.model.addCustomTemplate(root.templateForm.newTemplateName,
                                           root.templateForm.newTemplateExtension,
                                           root.templateForm.newTemplateContent);
        // Emptied also when the coordinator found nothing to add.
        root.templateForm.newTemplateName = "";
        root.templateForm.newTemplateExtension = "";
        root.templateForm.newTemplateContent = "";
    }

    implicitWidth: 605
    implicitHeight: 560

    // A text field bound both ways to one text of the model.
    component FormField: TextField {
        id: field
        font.pointSize: Typography.body
        selectByMouse: true
        horizontalAlignment: TextInput.AlignLeft
        background: Rectangle {
            implicitHeight: 26
            radius: 6
            color: ColorPalette.card
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? ColorPalette.accent : ColorPalette.faded(ColorPalette.text, 0.18)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            StyledText {
                objectName: "templatesTitle"
                Layout.fillWidth: true
                text: root.tr("templates.title")
                textStyle: "title2"
                bold: true
            }
            StyledText {
                Layout.fillWidth: true
                text: root.tr("templates.subtitle")
                textStyle: "callout"
                secondary: true
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120
            radius: 10
            color: ColorPalette.card
            border.width: 1
            border.color: ColorPalette.border
            clip: true

            ListView {
                objectName: "templateList"
                // Inside the frame's border and clear of its rounded corners: the rows are
                // square and would paint over both.
                anchors.fill: parent
                anchors.margins: 1
                topMargin: 4
                bottomMargin: 4
                clip: true
                model: root.templates
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                activeFocusOnTab: false
                keyNavigationEnabled: false

                delegate: Rectangle {
                    id: templateRow
                    required property var modelData
                    required property int index
                    objectName: "templateRow" + templateRow.index
                    width: ListView.view.width
                    implicitHeight: rowContent.implicitHeight + 16
                    color: templateRow.index % 2 === 1 ? ColorPalette.sunken : ColorPalette.card

                    RowLayout {
                        id: rowContent
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 12
                        Switch {
                            id: enabledSwitch
                            objectName: "templateSwitch" + templateRow.index
                            checked: templateRow.modelData.isEnabled
                            padding: 0
                            Accessible.name: templateRow.modelData.displayName
                            Keys.onReturnPressed: { toggle(); toggled(); }
                            Keys.onEnterPressed: { toggle(); toggled(); }
                            onToggled: root.model.toggleTemplate(templateRow.modelData.id, enabledSwitch.checked)
                            indicator: Rectangle {
                                implicitWidth: 32
                                implicitHeight: 18
                                y: (enabledSwitch.height - height) / 2
                                radius: height / 2
                                color: enabledSwitch.checked ? ColorPalette.accent : ColorPalette.border
                                border.width: enabledSwitch.visualFocus ? 2 : 0
                                border.color: ColorPalette.accent
                                Rectangle {
                                    width: 14
                                    height: 14
                                    radius: 7
                                    y: 2
                                    x: 2 + enabledSwitch.visualPosition * (parent.width - width - 4)
                                    color: ColorPalette.onAccent
                                    Behavior on x { NumberAnimation { duration: 120 } }
                                }
                            }
                        }
                        Item {
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 16
                            SymbolImage {
                                objectName: "templateSymbol" + templateRow.index
                                anchors.centerIn: parent
                                symbol: templateRow.modelData.symbolName
                                size: 16
                                color: ColorPalette.accent
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            StyledText {
                                objectName: "templateName" + templateRow.index
                                Layout.fillWidth: true
                                text: templateRow.modelData.displayName
                                medium: true
                            }
                            StyledText {
                                objectName: "templateExtension" + templateRow.index
                                Layout.fillWidth: true
                                text: templateRow.modelData.extensionText
                                textStyle: "caption"
                                secondary: true
                                singleLine: true
                            }
                        }
                        ControlButton {
                            objectName: "removeTemplate" + templateRow.index
                            visible: !templateRow.modelData.isBuiltIn
                            kind: "borderless"
                            destructive: true
                            text: root.tr("action.remove")
                            onClicked: root.model.deleteCustomTemplate(templateRow.modelData.id)
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "addTemplateForm"
            Layout.fillWidth: true
            implicitHeight: form.implicitHeight + 32
            radius: 12
            color: ColorPalette.sunken
            border.width: 1
            border.color: ColorPalette.border

            ColumnLayout {
                id: form
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10
                StyledText {
                    text: root.tr("templates.add.title")
                    textStyle: "headline"
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    FormField {
                        objectName: "templateNameField"
                        Layout.fillWidth: true
                        placeholderText: root.tr("templates.name.placeholder")
                        placeholderTextColor: ColorPalette.secondaryText
                        text: root.templateForm.newTemplateName
                        onTextEdited: root.templateForm.newTemplateName = text
                    }
                    FormField {
                        objectName: "templateExtensionField"
                        // Wide enough for its whole placeholder ("Extension, e.g. md").
                        Layout.preferredWidth: Math.max(150, implicitWidth)
                        placeholderText: root.tr("templates.ext.placeholder")
                        placeholderTextColor: ColorPalette.secondaryText
                        text: root.templateForm.newTemplateExtension
                        onTextEdited: root.templateForm.newTemplateExtension = text
                    }
                }
                FormField {
                    objectName: "templateContentField"
                    Layout.fillWidth: true
                    placeholderText: root.tr("templates.content.placeholder")
                    placeholderTextColor: ColorPalette.secondaryText
                    text: root.templateForm.newTemplateContent
                    onTextEdited: root.templateForm.newTemplateContent = text
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    ControlButton {
                        id: addButton
                        objectName: "addTemplateButton"
                        text: root.tr("action.add_template")
                        symbol: "plus"
                        kind: "prominent"
                        enabled: root.templateForm.canAddCustomTemplate(root.templateForm.newTemplateName,
                                                                        root.templateForm.newTemplateExtension)
                        onClicked: root.addTemplate()
                    }
                }
            }
        }
    }
}
