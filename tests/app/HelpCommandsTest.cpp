// Help > About and Help > Check Updates, with and without a project page. Built twice: with the
// build's own address (none by default) and with HomePage.cpp compiled for a test address.
#include <QAction>
#include <QDesktopServices>
#include <QSettings>
#include <QtTest>

#include "HomePage.h"
#include "MainWindow.h"
#include "ScriptedDialogs.h"
#include "TestVolumes.h"

#ifndef ORVANE_HOME_PAGE
#error "ORVANE_HOME_PAGE: the address the tested build was given"
#endif

namespace {

// Read by the window at each command. storeRowSetting() and the test of a changing setting write
// it, and cleanup() removes it after each row.
const char *const kSettingKey = "help/updatePageUrl";

// Records the addresses handed to the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // In the order they came, duplicates kept, so comparing the whole list also shows that a
    // command opened its address exactly once.
    QList<QUrl> opened;
public slots:
    // Has to stay a slot taking a QUrl: setUrlHandler() finds it by the name "open" at run time.
    void open(const QUrl &url) { opened.append(url); }
};

// A window whose dialogs are scripted and whose browser is the catcher.
struct Fixture {
    // Declared before the window, so it is destroyed after it.
    UrlCatcher catcher;
    MainWindow window;
    // Not owned here: the unique_ptr moves into setDialogs(), and this pointer stays behind to
    // script and read the dialogs.
    ScriptedDialogs *dialogs;

    Fixture() {
        for (const char *scheme : {"https", "http"}) {
            // Both schemes are caught, so that neither an http nor an https address starts a real
            // browser during the test.
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");
        }
        auto scripted = std::make_unique<ScriptedDialogs>();
        // Taken before the move below, which leaves scripted null.
        dialogs = scripted.get();
        window.setDialogs(std::move(scripted));
    }
    ~Fixture() {
        for (const char *scheme : {"https", "http"}) {
            // The handlers are registered for the whole process, so they must go before this
            // catcher does.
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }
};

QSettings settings() {
    // Each call makes a short-lived object. Within a process Qt shares the values of QSettings
    // objects on the same file, so the window sees a change at once.
    return QSettings(QStringLiteral("Orvane"), QStringLiteral("Orvane"));
}

}  // namespace

class HelpCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Must come before the first settings() call, since setPath() does not affect QSettings
        // objects that already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsDir.root()));
    }
    // QtTest runs this after each data row, failed ones included, so "the build's" row finds no
    // setting left by another.
    void cleanup() { settings().remove(kSettingKey); }

    void theBuildsAddressReachesTheProgram() {
        QCOMPARE(builtHomePage(), QString(ORVANE_HOME_PAGE));
    }

    void aboutNamesTheVersionTheLicenceAndTheAddress_data() { addressRows(); }
    void aboutNamesTheVersionTheLicenceAndTheAddress() {
        // Stored before the window is built, so the setting is there whenever the window reads it.
        storeRowSetting();
        QFETCH(QString, address);
        Fixture f;
        f.window.show();
        f.window.activateWindow();
        // F1 is a shortcut of the window and fires only while the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QTest::keyClick(&f.window, Qt::Key_F1);

        QCOMPARE(f.dialogs->abouts.size(), 1);
        QCOMPARE(f.dialogs->abouts[0].title, QString("About Orvane"));
        const QString text = f.dialogs->abouts[0].text;
        QVERIFY2(text.startsWith("<h2>Orvane v" ORVANE_VERSION "</h2><p>"), qPrintable(text));
        QVERIFY2(text.contains("Licensed under the Apache License, Version 2.0."),
                 qPrintable(text));
        if (address.isEmpty()) {
            QVERIFY2(!text.contains("updates") && !text.contains("href"), qPrintable(text));
        } else {
            // The address is both link and text and must be escaped in both places: a=1&b=2 in the
            // "setting" row has to appear as a=1&amp;b=2.
            const QString escaped = address.toHtmlEscaped();
            QVERIFY2(text.endsWith("<p>Please check for updates and leave feedback at <a href=\"" +
                                   escaped + "\">" + escaped + "</a></p>"),
                     qPrintable(text));
        }
        QVERIFY(f.catcher.opened.isEmpty());
        QVERIFY(f.dialogs->messages.isEmpty());
    }

    void checkUpdatesOpensTheAddressOrTellsWhereReleasesAre_data() { addressRows(); }
    void checkUpdatesOpensTheAddressOrTellsWhereReleasesAre() {
        storeRowSetting();
        QFETCH(QString, address);
        Fixture f;
        f.window.checkUpdatesAct->trigger();
        if (address.isEmpty()) {
            QVERIFY(f.catcher.opened.isEmpty());
            QCOMPARE(f.dialogs->messages.size(), 1);
            const auto &m = f.dialogs->messages[0];
            QCOMPARE(m.icon, QMessageBox::Information);
            QCOMPARE(m.title, QString("Check Updates"));
            QCOMPARE(m.text, QString("This is Orvane " ORVANE_VERSION
                                     ". This build has no address to look for updates at."));
            QVERIFY2(m.informativeText.contains("README, section \"Releases\"") &&
                         m.informativeText.contains("/usr/share/doc/orvane/README.md"),
                     qPrintable(m.informativeText));
        } else {
            QCOMPARE(f.catcher.opened, QList<QUrl>({QUrl(address)}));
            QVERIFY(f.dialogs->messages.isEmpty());
        }
        QCOMPARE(f.dialogs->unexpected, 0);
    }

    // The setting is read at each command: changing it while the window is open takes effect.
    void checkUpdatesFollowsTheSettingAsItChanges() {
        Fixture f;
        settings().setValue(kSettingKey, "https://example.org/first");
        f.window.checkUpdatesAct->trigger();
        settings().setValue(kSettingKey, "https://example.org/second");
        f.window.checkUpdatesAct->trigger();
        // A stored empty text means no address, even when the build has one, so the third command
        // gives a message and opens nothing.
        settings().setValue(kSettingKey, "");
        f.window.checkUpdatesAct->trigger();
        QCOMPARE(f.catcher.opened, QList<QUrl>({QUrl("https://example.org/first"),
                                                QUrl("https://example.org/second")}));
        QCOMPARE(f.dialogs->messages.size(), 1);
    }

private:
    // Rows: the setting (absent, or the text stored) and the address it leaves, "" for none.
    // The row's setting stored, when the row has one.
    static void storeRowSetting() {
        // QFETCH reads the current row by column name, so it works in a helper as long as a
        // data-driven test calls it.
        QFETCH(bool, stored);
        QFETCH(QString, setting);
        if (stored) {
            settings().setValue(kSettingKey, setting);
        }
    }

    static void addressRows() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("address");
        QTest::newRow("the build's") << false << QString() << QString(ORVANE_HOME_PAGE);
        QTest::newRow("setting") << true << "https://example.org/orvane/updates?a=1&b=2"
                                 << "https://example.org/orvane/updates?a=1&b=2";
        QTest::newRow("setting empty") << true << QString("") << QString();
    }

    // A member, so that it outlives all the test functions that write settings into it.
    orvane::test::ScratchDir settingsDir;
};

QTEST_MAIN(HelpCommandsTest)
#include "HelpCommandsTest.moc"
