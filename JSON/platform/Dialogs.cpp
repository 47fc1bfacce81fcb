#include "platform/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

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

} // namespace marlet::platform
