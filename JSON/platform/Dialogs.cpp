#include "platform/Dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace marlet::platform {

std::optional<QString> runOpenPanel(QWidget *parent, const QString &startFolder, const QString &fileType)
{
    QFileDialog panel(parent, QString(), startFolder);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    // File systems here are case-sensitive; DATA.CSV is as much a CSV file as data.csv.
    panel.setNameFilter(QStringLiteral("%1 files (*.%2 *.%1)").arg(fileType.toUpper(), fileType));
    panel.setWindowModality(Qt::ApplicationModal);
    if (panel.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

void runAlertPanel(QWidget *parent, const QString &title, const QString &message, const QString &button)
{
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Warning);
    alert.setWindowTitle(title);
    // One plain-text label for both: the box's text format covers only its main text. The title
    // goes in the panel too, as not every window manager shows a dialog's title bar.
    alert.setTextFormat(Qt::PlainText);
    alert.setText(title + QStringLiteral("\n\n") + message);
    QPushButton *okay = alert.addButton(button, QMessageBox::AcceptRole);
    alert.setDefaultButton(okay);
    alert.setWindowModality(Qt::ApplicationModal);
    alert.exec();
}

void runInformationPanel(QWidget *parent, const QString &title, const QString &text, const QString &button,
                         const std::function<void(PanelText)> &whileShown)
{
    // A dialog of its own rather than a message box, which wraps any line wider than 500 pixels:
    // here the text's own line breaks stand, as credits are laid out line by line.
    QDialog panel(parent);
    panel.setWindowTitle(title);
    auto *icon = new QLabel(&panel);
    const int iconSize = panel.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &panel);
    icon->setPixmap(
        panel.style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, &panel).pixmap(iconSize));
    icon->setAlignment(Qt::AlignTop);
    auto *label = new QLabel(&panel);
    label->setObjectName(QStringLiteral("panelText"));
    // Plain text: what a service sends shows as it is, never as markup or a link.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setText(text);
    auto *buttons = new QDialogButtonBox(&panel);
    QPushButton *okay = buttons->addButton(button, QDialogButtonBox::AcceptRole);
    okay->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &panel, &QDialog::accept);
    auto *row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(label, 1);
    auto *column = new QVBoxLayout(&panel);
    column->addLayout(row);
    column->addWidget(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize); // grows with the text it is given
    panel.setWindowModality(Qt::ApplicationModal);
    const QPointer<QLabel> shown(label);
    whileShown([shown](const QString &changed) {
        if (shown)
            shown->setText(changed);
    });
    panel.exec();
}

} // namespace marlet::platform
