// The real host's modal boxes. Each test answers the box the way a user would, from a timer
// that runs inside the box's own event loop once the box has become the active modal widget.

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/QtPrinting.h"

#include "app/qthost/QtHostServices.h"
#include "app/qthost/Toolkit.h"
#include "tests/support/Files.h"

namespace dishmere {
namespace {

// Calls `answer` with the modal widget as soon as one is shown (checking again every few
// milliseconds). `answered` tells afterwards whether a box was found at all.
class ModalAnswer {
  public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        Poll();
    }
    bool answered() const { return answered_; }

  private:
    void Poll() {
        QTimer::singleShot(5, &context_, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                answered_ = true;
                answer_(modal);
            } else if (++polls_ < 2000) {
                Poll();
            }
        });
    }

    QObject context_;  // no poll outlives the answer
    std::function<void(QWidget*)> answer_;
    bool answered_ = false;
    int polls_ = 0;
};

QAbstractButton* ButtonOf(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    return buttons != nullptr ? buttons->button(which) : nullptr;
}

TEST(HostDialogs, AMessageIsAPlainTextBoxWithOnlyOK) {
    struct Seen {
        QString className, title, text, labelText;
        QMessageBox::Icon icon = QMessageBox::Information;
        bool iconPixmapEmpty = false;
        Qt::TextFormat format = Qt::RichText, labelFormat = Qt::RichText;
        QStringList buttons;
        bool okIsTheButton = false;
    } seen;
    const QString message = "You must select a China brand\r\n<b>x</b> & Harlow, Penwick";
    ModalAnswer answer([&](QWidget* modal) {
        seen.className = modal->metaObject()->className();
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) return modal->close(), void();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.iconPixmapEmpty = box->iconPixmap().isNull();
        seen.format = box->textFormat();
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
            seen.labelText = label->text();
            seen.labelFormat = label->textFormat();
        }
        for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen.okIsTheButton = ok != nullptr && box->buttons().size() == 1;
        if (ok != nullptr)
            ok->click();
        else
            box->close();
    });
    QtHostServices().ShowMessage(message);

    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(seen.className, "QMessageBox");
    EXPECT_EQ(seen.title, "Dishmere");
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_TRUE(seen.iconPixmapEmpty);
    EXPECT_TRUE(seen.okIsTheButton) << seen.buttons.join('|').toStdString();
    EXPECT_EQ(seen.text, "You must select a China brand\n<b>x</b> & Harlow, Penwick");
    EXPECT_EQ(seen.labelText, seen.text);
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.labelFormat, Qt::PlainText);
}

TEST(HostDialogs, AMessageReturnsOnlyWhenTheBoxIsClosed) {
    bool openWhileWaiting = false;
    ModalAnswer answer([&](QWidget* modal) {
        openWhileWaiting = modal->isVisible();
        QTest::keyClick(modal, Qt::Key_Return);
    });
    QtHostServices().ShowMessage("Thank you for using the Dishmere Program!");
    ASSERT_TRUE(answer.answered());
    EXPECT_TRUE(openWhileWaiting);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A style as some desktops have it: dialog buttons with a tick or a cross.
class ButtonIconsStyle final : public QProxyStyle {
  public:
    ButtonIconsStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

TEST(HostDialogs, TheBoxesButtonsShowNoIconEvenWhereTheStyleGivesThem) {
    QStyle* before = QApplication::style();
    const QString beforeName = before->name();
    QApplication::setStyle(new ButtonIconsStyle);
    // The style does give icons: a plain button box of its own has them.
    QDialogButtonBox plain(QDialogButtonBox::Ok);
    ASSERT_FALSE(plain.button(QDialogButtonBox::Ok)->icon().isNull());

    struct Box {
        const char* what;
        std::function<void(QtHostServices&)> open;
        int buttons;
    };
    const Box boxes[] = {
        {"message", [](QtHostServices& host) { host.ShowMessage("The password is not correct!"); },
         1},
        {"exit prompt",
         [](QtHostServices& host) { host.AskForText("Enter a password", "Exit the Program?"); }, 2},
        // Pick Screen Color, Add to Custom Colors, OK and Cancel.
        {"colour dialog", [](QtHostServices& host) { host.ChooseColor(); }, 4},
    };
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.what);
        QStringList withIcons;
        int buttons = 0;
        ModalAnswer answer([&](QWidget* modal) {
            for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
                ++buttons;
                if (!button->icon().isNull()) withIcons << button->text();
            }
            modal->close();
        });
        QtHostServices host;
        box.open(host);
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(buttons, box.buttons);
        EXPECT_EQ(withIcons, QStringList());
    }
    QApplication::setStyle(beforeName);
}

TEST(HostDialogs, AMessageOfSeveralLinesIsSaidWithAPauseAfterEachSentence) {
    struct Case {
        const char* shown;
        const char* spoken;
    };
    const Case cases[] = {
        {"One line only", "One line only"},
        {"Customer is limited to 1 Platter per order\nAdjusting price accordingly",
         "Customer is limited to 1 Platter per order. Adjusting price accordingly"},
        // A line that ends a sentence itself keeps its own mark.
        {"Done!\nNext?\nLast.", "Done! Next? Last."},
        // A blank at the end of a line: one sentence wrapped over lines.
        {"A file required by the Dishmere program \nis missing. Please ensure that \nPrices.txt",
         "A file required by the Dishmere program is missing. Please ensure that Prices.txt"},
        {"The price list has no \"Cup\" price for \"Rose\"\nThis brand cannot be priced.",
         "The price list has no \"Cup\" price for \"Rose\". This brand cannot be priced."},
        {"Before an empty line\n\nAfter it", "Before an empty line. After it"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpokenMessage(QString::fromUtf8(c.shown)).toStdString(), c.spoken);
    }

    // The box shows the lines; its label says them with the pause and describes them as shown.
    QString labelText, labelName, labelDescription;
    ModalAnswer answer([&](QWidget* modal) {
        if (auto* label = modal->findChild<QLabel*>("qt_msgbox_label")) {
            labelText = label->text();
            labelName = label->accessibleName();
            labelDescription = label->accessibleDescription();
        }
        modal->close();
    });
    QtHostServices().ShowMessage("Unexpected error has occurred\r\nContact a member of staff");
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(labelText, "Unexpected error has occurred\nContact a member of staff");
    EXPECT_EQ(labelName, "Unexpected error has occurred. Contact a member of staff");
    EXPECT_EQ(labelDescription, labelText);
}

TEST(HostDialogs, ThePromptMasksAnEmptyFieldAndGivesTextOnlyOnOK) {
    enum class Way { OkButton, ReturnKey, CancelButton, EscapeKey, Close };
    struct Case {
        Way way;
        const char* typed;
        const char* expected;
    };
    const Case cases[] = {
        {Way::OkButton, "739153", "739153"},
        {Way::OkButton, " 739 153 ", " 739 153 "},
        {Way::OkButton, "", ""},
        {Way::ReturnKey, "Tea-Set", "Tea-Set"},
        {Way::CancelButton, "739153", ""},
        {Way::EscapeKey, "739153", ""},
        {Way::Close, "739153", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\", way " +
                     std::to_string(static_cast<int>(c.way)));
        struct Seen {
            QString className, title, label, fieldAtStart;
            QLineEdit::EchoMode echo = QLineEdit::Normal;
            bool hasOk = false, hasCancel = false;
        } seen;
        ModalAnswer answer([&](QWidget* modal) {
            seen.className = modal->metaObject()->className();
            seen.title = modal->windowTitle();
            if (auto* label = modal->findChild<QLabel*>()) seen.label = label->text();
            auto* field = modal->findChild<QLineEdit*>();
            QAbstractButton* ok = ButtonOf(modal, QDialogButtonBox::Ok);
            QAbstractButton* cancel = ButtonOf(modal, QDialogButtonBox::Cancel);
            seen.hasOk = ok != nullptr;
            seen.hasCancel = cancel != nullptr;
            if (field == nullptr || ok == nullptr || cancel == nullptr)
                return modal->close(), void();
            seen.fieldAtStart = field->text();
            seen.echo = field->echoMode();
            QTest::keyClicks(field, c.typed);
            switch (c.way) {
                case Way::OkButton:
                    ok->click();
                    break;
                case Way::ReturnKey:
                    QTest::keyClick(field, Qt::Key_Return);
                    break;
                case Way::CancelButton:
                    cancel->click();
                    break;
                case Way::EscapeKey:
                    QTest::keyClick(field, Qt::Key_Escape);
                    break;
                case Way::Close:
                    modal->close();
                    break;
            }
        });
        const QString given = QtHostServices().AskForText(
            "Enter a password in order to exit the program", "Exit the Program?");

        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(seen.className, "QInputDialog");
        EXPECT_EQ(seen.title, "Exit the Program?");
        EXPECT_EQ(seen.label, "Enter a password in order to exit the program");
        EXPECT_TRUE(seen.hasOk);
        EXPECT_TRUE(seen.hasCancel);
        EXPECT_EQ(seen.fieldAtStart, "");
        EXPECT_EQ(seen.echo, QLineEdit::Password);
        EXPECT_EQ(given, QString::fromUtf8(c.expected));
    }
}

TEST(HostDialogs, TheColourDialogGivesTheChosenColourAsRedGreenBlueOrCancelled) {
    struct Case {
        QColor picked;  // invalid: the user cancels
        ColorChoice::Outcome outcome;
        std::uint32_t value;
    };
    const Case cases[] = {
        {QColor(0x12, 0x34, 0x56), ColorChoice::Outcome::Chosen, 0x00563412u},
        {QColor(255, 0, 0), ColorChoice::Outcome::Chosen, 0x000000FFu},
        {QColor(0, 0, 255), ColorChoice::Outcome::Chosen, 0x00FF0000u},
        {QColor(255, 255, 255), ColorChoice::Outcome::Chosen, 0x00FFFFFFu},
        {QColor(0, 0, 0), ColorChoice::Outcome::Chosen, 0x00000000u},
        {QColor(0x80, 0x40, 0x20, 0x10), ColorChoice::Outcome::Chosen, 0x00204080u},
        {QColor(), ColorChoice::Outcome::Cancelled, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked.isValid() ? c.picked.name(QColor::HexArgb).toStdString()
                                        : std::string("cancel"));
        QString objectName;
        bool qtsOwn = false;
        ModalAnswer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QColorDialog*>(modal);
            if (dialog == nullptr) return modal->close(), void();
            objectName = dialog->objectName();
            qtsOwn = dialog->testOption(QColorDialog::DontUseNativeDialog);
            if (c.picked.isValid()) {
                dialog->setCurrentColor(c.picked);
                ButtonOf(dialog, QDialogButtonBox::Ok)->click();
            } else {
                ButtonOf(dialog, QDialogButtonBox::Cancel)->click();
            }
        });
        const ColorChoice choice = QtHostServices().ChooseColor();

        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(objectName, "dlgChina");
        EXPECT_TRUE(qtsOwn);
        EXPECT_EQ(choice.outcome, c.outcome);
        if (c.outcome == ColorChoice::Outcome::Chosen) {
            EXPECT_EQ(choice.color.value, c.value);
            EXPECT_TRUE(choice.color.IsPlainRgb());
        }
    }
}

TEST(HostDialogs, ClosingTheColourDialogIsACancel) {
    ModalAnswer answer([](QWidget* modal) { modal->close(); });
    EXPECT_EQ(QtHostServices().ChooseColor().outcome, ColorChoice::Outcome::Cancelled);
    EXPECT_TRUE(answer.answered());
}

// Qt's colour dialog keeps its custom colours in a toolkit file in the user's configuration
// folder (and reads the system's configuration folders). The program keeps none of that:
// a file made by hand is not read, and no file is made or changed. (CTest runs each test in a
// process of its own, so the dialog's state is read here for the first time.)
TEST(HostDialogs, TheColourDialogReadsAndWritesNoToolkitFile) {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QTemporaryDir system;
    ASSERT_TRUE(system.isValid());
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system.path()));
    const QString toolkitFile = config + "/QtProject.conf";
    const QByteArray byHand = "[Qt]\ncustomColors\\0=4278190335\n";  // opaque blue
    ASSERT_TRUE(QDir().mkpath(config));
    ASSERT_TRUE(testing::WriteAll(toolkitFile, byHand));
    ASSERT_TRUE(testing::WriteAll(system.filePath("QtProject.conf"),
                                  "[Qt]\ncustomColors\\1=4278255360\n"));  // opaque green
    const auto files = [&config] {
        return QDir(config).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    };

    DisableToolkitSettings();  // as the program does before its first dialog
    for (const bool fileByHand : {true, false}) {
        SCOPED_TRACE(fileByHand ? "with a toolkit file made by hand" : "with none");
        if (!fileByHand) {
            ASSERT_TRUE(QFile::remove(toolkitFile));
        }
        QRgb offered[2] = {};
        bool added = false;
        ModalAnswer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QColorDialog*>(modal);
            if (dialog == nullptr) return modal->close(), void();
            offered[0] = QColorDialog::customColor(0).rgba();
            offered[1] = QColorDialog::customColor(1).rgba();
            dialog->setCurrentColor(QColor(10, 20, 30));
            for (auto* button : dialog->findChildren<QPushButton*>()) {
                if (button->text().contains("Custom Colors")) {
                    button->click();
                    added = true;
                }
            }
            ButtonOf(dialog, QDialogButtonBox::Ok)->click();
        });
        EXPECT_EQ(QtHostServices().ChooseColor().outcome, ColorChoice::Outcome::Chosen);
        ASSERT_TRUE(answer.answered());
        EXPECT_TRUE(added) << "no button to add a custom colour";
        if (fileByHand) {
            EXPECT_EQ(offered[0], qRgb(255, 255, 255)) << "the user's toolkit file was read";
            EXPECT_EQ(offered[1], qRgb(255, 255, 255)) << "the system's toolkit file was read";
            EXPECT_EQ(testing::ReadAll(toolkitFile), byHand);
            EXPECT_EQ(files(), QStringList{"QtProject.conf"});
        } else {
            EXPECT_EQ(files(), QStringList{});
        }
    }
    qunsetenv("XDG_CONFIG_DIRS");
}

}  // namespace
}  // namespace dishmere
