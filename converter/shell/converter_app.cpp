#include "converter_app.h"

#include "Main.h"
#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"

#include "converter/settings/EditFile.h"

#include "common/sjis.h"

#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace mirvel::shell {

ConverterApplication::ConverterApplication(TMainForm &form, WorkDatabase &database, const Registry &registry,
                                           ConversionSettings &settings, ConversionDataSource conversionData)
    : QObject(&form)
    , m_form(form)
    , m_settings(settings)
    , m_registry(registry)
    , m_work(form, settings, database, registry, std::move(conversionData))
{
    m_form.showResults(m_work.results());
    m_form.setWork({[this] { open(); }, [this] { convert(); }, [this] { save(); }, [this] { return closeQuery(); },
                    [this] { return close(); }, [this] { restore(); }});
}

void ConverterApplication::showError(const char *cp932) const
{
    // Ending for a signal: no box may hold the program up any more.
    if (m_terminating) {
        std::fprintf(stderr, "mirvel_btr: %s\n", Cp932ToUtf8Lossy(cp932).c_str());
        return;
    }
    mirvel::showError(&m_form, fromCp932(cp932));
}

bool ConverterApplication::attempt(const std::function<void()> &step, const std::function<void()> &beforeBox)
{
    try {
        step();
        return true;
    } catch (const std::exception &e) {
        if (beforeBox)
            beforeBox();
        showError(e.what());
        return false;
    }
}

void ConverterApplication::updateRestoreAction()
{
    m_form.RestoreAction->setEnabled(!m_work.busy() && m_work.restorableBackup().has_value());
}

void ConverterApplication::restore()
{
    if (m_work.busy())
        return;
    attempt([this] { m_work.restoreBackup(); });
    updateRestoreAction();
}

void ConverterApplication::open()
{
    // Save lets window messages run before its record loop: no other work meanwhile.
    if (m_work.busy() || !reviewWorkMayGo())
        return;
    TEditFileForm dialog(m_settings, &m_form);
    dialog.setFileNamer([this](int system, int data) {
        ConversionSettings chosen = m_settings;
        chosen.TargetSystem = system;
        chosen.TargetData = data;
        try {
            const auto file = ChosenDataFile(chosen, m_registry);
            if (!file)
                return QStringLiteral("(データのフォルダーがレジストリにありません)");
            std::error_code ec;
            const QString shown = QDir::toNativeSeparators(QString::fromStdString(file->string()));
            return std::filesystem::is_regular_file(*file, ec) ? shown : shown + QStringLiteral(" (見つかりません)");
        } catch (const std::exception &e) {
            return fromCp932(e.what());
        }
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A registry that cannot name the data directory is an error like any
    // other: shown, and the program goes on with its list as it was.
    attempt([this] { m_work.openConfirmed(); });
    // The printed pages name the master the list comes from.
    try {
        const auto file = ChosenDataFile(m_settings, m_registry);
        m_form.setDataFileName(file ? QDir::toNativeSeparators(QString::fromStdString(file->string())) : QString());
    } catch (const std::exception &) {
        m_form.setDataFileName({}); // the registry's fault was shown by Open
    }
    updateRestoreAction();
}

bool ConverterApplication::reviewWorkMayGo()
{
    const ResultList &list = m_work.results();
    if (!list.holdsReviewWork() || m_form.flags().resultsSaved)
        return true;
    const ResultCounts &c = list.counts();
    QStringList work;
    if (c.edited > 0)
        work << QStringLiteral("変更 %1 件").arg(c.edited);
    if (c.excluded > 0)
        work << QStringLiteral("除外 %1 件").arg(c.excluded);
    if (c.reviewed > 0)
        work << QStringLiteral("確認済み %1 件").arg(c.reviewed);
    const QString text = QStringLiteral("一覧の%1はまだ元のファイルに反映していません。\n"
                                        "反映してから続けますか？\n"
                                        "「いいえ」で反映せずに一覧を捨て、「キャンセル」で今の一覧に戻ります。")
                             .arg(work.join(QStringLiteral("・")));
    switch (m_form.showMessage(MessageKind::Confirmation, toCp932(text), MessageButtons::YesNoCancel)) {
    case MessageAnswer::Yes: {
        SaveResult result = SaveResult::Declined;
        m_form.RestoreAction->setEnabled(false);
        attempt([&] {
            const SaveOutcome outcome = m_work.save();
            logSaved(outcome);
            result = outcome.result;
        });
        updateRestoreAction();
        return result == SaveResult::Completed;
    }
    case MessageAnswer::No:
        return true;
    default:
        return false;
    }
}

bool ConverterApplication::masterIsThere()
{
    std::optional<std::filesystem::path> file;
    try {
        file = ChosenDataFile(m_settings, m_registry);
    } catch (const std::exception &) {
        return true; // the registry's fault: the run reports it
    }
    std::error_code ec;
    if (!file || std::filesystem::is_regular_file(*file, ec))
        return true;
    m_form.appendLine(toCp932(QStringLiteral("▲対象データファイルが見つかりません")));
    mirvel::showError(&m_form, QStringLiteral("対象データファイル「%1」が見つかりません。\n"
                                              "コンバートしません。「開く」で対象システムと対象データを選び直してください。")
                                   .arg(QDir::toNativeSeparators(QString::fromStdString(file->string()))));
    return false;
}

void ConverterApplication::convert()
{
    // A master gone since Open: one clear box, and the list stays as it is.
    if (m_work.busy() || !masterIsThere() || !reviewWorkMayGo())
        return;
    m_form.RestoreAction->setEnabled(false);
    // The rows listed before an error stand, shown whole behind its box.
    attempt([this] { m_work.convert(); }, [this] { m_form.fitColumnsToContent(); });
    m_form.fitColumnsToContent();
    updateRestoreAction();
    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        m_closeAgreed = true;
        QTimer::singleShot(0, &m_form, [this] { m_form.close(); });
    }
    closeIfTerminating();
}

void ConverterApplication::save()
{
    if (m_work.busy())
        return;
    m_form.RestoreAction->setEnabled(false);
    attempt([this] { logSaved(m_work.save()); });
    updateRestoreAction();
    closeIfTerminating();
}

void ConverterApplication::logSaved(const SaveOutcome &outcome)
{
    if (outcome.result != SaveResult::Completed && outcome.result != SaveResult::Aborted)
        return;
    // The last box names the rows left and why; the log keeps the figures.
    const std::size_t rows = m_work.rowsToSave();
    const std::size_t written = rows >= outcome.notWritten ? rows - outcome.notWritten : 0;
    QString line = QStringLiteral("■保存しました: 書き込んだ行 %1 件・書き込まなかった行 %2 件").arg(written).arg(outcome.notWritten);
    if (outcome.result == SaveResult::Aborted)
        line = QStringLiteral("▲保存を中止しました: 書き込んだ行 %1 件まで").arg(written);
    else if (outcome.notWritten > 0)
        line += QStringLiteral(" (理由は保存の最後のメッセージのとおり)");
    m_form.appendLine(toCp932(line));
}

void ConverterApplication::terminate()
{
    if (m_terminating)
        return;
    m_terminating = true;
    m_form.setTerminating();
    // A dialog or box that is open (settings, edit, a question) goes as its
    // Cancel or close box would end it.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != &m_form && w->isVisible() && w->isModal())
            w->close();
    if (!m_work.busy()) {
        QTimer::singleShot(0, &m_form, [this] { m_form.close(); });
        return;
    }
    m_form.flags().abortRequested = true;
    m_pressAbort = new QTimer(this);
    connect(m_pressAbort, &QTimer::timeout, this, [this] {
        if (m_work.busy())
            m_form.flags().abortRequested = true;
    });
    m_pressAbort->start(100);
}

void ConverterApplication::closeIfTerminating()
{
    if (!m_terminating)
        return;
    if (m_pressAbort)
        m_pressAbort->stop();
    QTimer::singleShot(0, &m_form, [this] { m_form.close(); });
}

bool ConverterApplication::closeQuery()
{
    if (m_closeAgreed)
        return true;
    const MainWindowFlags &flags = m_form.flags();
    // While the work connects, loads or saves, only the analysis can be
    // stopped, and the loading refuses with its own message.
    if (m_work.busy() && flags.analysisStopped && !flags.loadingRecords)
        return false;
    const bool mayClose = m_work.closeQuery();
    if (mayClose && m_work.busy()) {
        // The analysis stops at its next check; the clearing waits for its final steps.
        m_closeAfterRun = true;
        return false;
    }
    return mayClose;
}

bool ConverterApplication::close()
{
    // Failing, the window stays open (a later close asks its questions
    // again), unless it is ending for a signal: then the error goes to
    // standard error and the next start clears the table.
    const bool cleared = attempt([this] { m_work.clearAtClose(); }, [this] {
        if (!m_terminating)
            m_closeAgreed = false;
    });
    return cleared || m_terminating;
}

} // namespace mirvel::shell
