// The real modal panels, inspected and answered while they are up.
#include "platform/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace marlet;

namespace {

// Runs `inspect` on the modal dialog of type Dialog once it is up; the dialog is shut by `inspect`.
// A panel that never comes up fails the test within the bound instead of hanging it: every dialog
// still open is rejected, which ends the panel's call.
constexpr std::chrono::seconds panelBound{20};

template <typename Dialog> void whenShown(const std::function<void(Dialog *)> &inspect)
{
    auto *poll = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + panelBound;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inspect, deadline] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            inspect(dialog);
        } else if (std::chrono::steady_clock::now() > deadline) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "the panel did not come up within " << panelBound.count() << " s";
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *open = qobject_cast<QDialog *>(widget); open && open->isVisible())
                    open->reject();
            }
        }
    });
    poll->start(10);
}

// A label shows its text as rich text when told so, or when it is left to guess and the text looks
// like markup.
bool showsRichText(const QLabel *label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

} // namespace

TEST(AlertPanel, ShowsTitleAndMessageAsPlainText)
{
    const QString title = QStringLiteral("Problem..!");
    const QString message = QStringLiteral("<b>not bold</b> &amp; <a href=\"x\">no link</a>");
    bool inspected = false;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        inspected = true;
        EXPECT_EQ(box->windowTitle(), title);
        bool titleShown = false;
        bool messageShown = false;
        for (const QLabel *label : box->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            titleShown = titleShown || label->text().contains(title);
            if (label->text().contains(QStringLiteral("not bold"))) {
                EXPECT_FALSE(showsRichText(label)) << label->text().toStdString();
                messageShown = messageShown || label->text().contains(message);
            }
        }
        EXPECT_TRUE(titleShown);
        EXPECT_TRUE(messageShown);
        const QList<QAbstractButton *> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("Okay"));
        buttons[0]->click();
    });
    platform::runAlertPanel(nullptr, title, message, QStringLiteral("Okay"));
    EXPECT_TRUE(inspected);
}

// The filter's patterns, as the panel applies them to a name here: with case, as the file
// systems do.
bool panelOffers(const QFileDialog *panel, const QString &name)
{
    const QString filter = panel->selectedNameFilter();
    const QRegularExpressionMatch inParentheses =
        QRegularExpression(QStringLiteral("\\((.*)\\)")).match(filter);
    for (const QString &pattern : inParentheses.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (QRegularExpression::fromWildcard(pattern, Qt::CaseSensitive).match(name).hasMatch())
            return true;
    }
    return false;
}

TEST(OpenPanel, StartsInTheFolderAndOffersCsvFilesInEitherCase)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString chosen = folder.filePath(QStringLiteral("DATA.CSV"));
    bool inspected = false;
    whenShown<QFileDialog>([&](QFileDialog *panel) {
        inspected = true;
        EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
        EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(panelOffers(panel, QStringLiteral("points.csv")));
        EXPECT_TRUE(panelOffers(panel, QStringLiteral("DATA.CSV")));
        EXPECT_FALSE(panelOffers(panel, QStringLiteral("notes.txt")));
        EXPECT_FALSE(panelOffers(panel, QStringLiteral("csv")));
        panel->selectFile(chosen);
        static_cast<QDialog *>(panel)->accept(); // QFileDialog keeps its override protected
    });
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(platform::runOpenPanel(nullptr, folder.path(), QStringLiteral("csv")), chosen);
    EXPECT_TRUE(inspected);

    whenShown<QFileDialog>([](QFileDialog *panel) { panel->reject(); });
    EXPECT_EQ(platform::runOpenPanel(nullptr, folder.path(), QStringLiteral("csv")), std::nullopt);
}
