#pragma once
// The converter's main window: menus, tool bars and actions, the result list,
// the progress log and the status bar. The work behind Open, Convert, Save and
// closing drives the window through MainWindowPort and is supplied from
// outside (setWork); what needs no work (Abort, Help, Update, About, Exit,
// the result list's editing) is done here.

#include "converter/pipeline/main_window_port.h"
#include "converter/pipeline/result_filter.h"
#include "converter/pipeline/result_list.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QTableView;
class QToolBar;
class QToolButton;

namespace mirvel::shell {

class ResultListModel;
class THelpForm;
class TSplashForm;

class TMainForm : public QMainWindow, public MainWindowPort, private ResultListObserver
{
    Q_OBJECT
public:
    // The work behind the commands; a command without work does nothing, and
    // a close question without work lets the window close.
    struct Work
    {
        std::function<void()> open;
        std::function<void()> convert;
        std::function<void()> save;
        std::function<bool()> closeQuery; // true: the window may close
        std::function<bool()> close;      // after the close query agreed; false keeps the window open
        std::function<void()> restore;    // ファイル > バックアップから戻す
    };

    // The start-up steps between the splash and the enabling of the actions
    // (configuring and testing the work database, the settings' defaults).
    // Dialogs shown meanwhile take `splash` as parent so that they stay above
    // it. False ends the program.
    using StartUp = std::function<bool(QWidget *splash)>;

    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Shows the splash, runs `startUp`, sets the actions and flags. False when
    // the program is to end.
    bool FormCreate(const StartUp &startUp = {});
    void setWork(Work work);

    MainWindowFlags &flags() override { return m_flags; }
    bool firstActivation() const { return m_firstActivation; }
    // data/, help/ and the update utility are looked for here.
    // The update entry is shown only when the update utility could write there.
    void setProgramDirectory(const std::filesystem::path &dir);
    const std::filesystem::path &programDirectory() const { return m_programDir; }
    ResultListModel *resultList() const { return m_model; }
    // The list the window shows and edits: the work's once showResults() was
    // called, until then one of the window's own (a window without work).
    ResultList &results() const { return *m_results; }
    void showResults(ResultList &list);
    // The name and address columns as wide as their longest text (each at
    // least its first width), so that a person reads every address whole;
    // after a run has filled the list.
    void fitColumnsToContent();
    QAction *action(WindowAction a) const;
    // The row of the list that is selected, or -1 (the list's index: the
    // same as the view's row while every row is shown).
    int selectedRow() const { return m_selectedRow; }
    QString statusText() const;
    // "n 件中 m 件を表示": how many rows the filter and the search show of
    // the whole list (of the excluded rows while those are shown); empty
    // while the list is.
    QString shownText() const;
    // Why the list shows no row although there are rows to show (the filter
    // and the search named); empty while it shows rows or there are none.
    QString emptyListNote() const;
    // The second panel of the status bar: the counts of the whole list.
    QString countsText() const;

    // Shows only the rows `filter` lets through (the whole list stays the
    // work's: Save, the CSV file and the counts take every row). The row that
    // was selected stays selected when it is still shown.
    void setResultFilter(const ResultFilter &filter);
    // The filter's choices as the tool bar's box and the 表示 menu offer them:
    // the kinds, then each prefecture and merger of the list.
    struct FilterChoice
    {
        QString caption;
        ResultFilter filter; // without search text
    };
    std::vector<FilterChoice> filterChoices() const;
    // The caption of a prefecture's or a merger's choice, with the number of
    // its rows and a merger's old municipalities ("合併: 2005/04/01 愛知県
    // 北設楽郡稲武町 → 豊田市 (5 件)").
    QString choiceCaption(const ResultFilter &filter) const;
    static QString choiceCaption(const ResultFilter &filter, std::size_t rows,
                                 const std::vector<std::string> &oldPlaces = {});
    // F8 / Shift+F8: selects the next (previous) shown row that needs a
    // person (alternatives, to check, or not fitting) and that nobody marked
    // as checked yet, from the selection on, wrapping around; opens nothing.
    // False when there is none.
    bool selectNextRowNeedingAPerson(bool forward);
    // The progress log as it stands, including a last line not yet drawn.
    QString logText();
    // Writes the result list as it stands (edits, chosen alternatives and
    // exclusions included) to `path` as CSV in code page 932, replacing the
    // file; logs the path and the row count, or shows an error box naming the
    // file. False when nothing was written.
    bool saveListAsCsv(const QString &path);
    // The save dialog of CsvActionExecute; tests put their own in place.
    using CsvPathChooser = std::function<QString(QWidget *parent)>;
    void setCsvPathChooser(CsvPathChooser chooser) { m_csvPathChooser = std::move(chooser); }
    // The master the list is made from, as the printed pages name it.
    void setDataFileName(const QString &name) { m_dataFileName = name; }
    // Prints the list as it is shown (filter, search, order) into a PDF file
    // at `path`; the number of pages, 0 when nothing could be written (an
    // error box names the file).
    int printListToPdf(const QString &path);
    // The save dialog of the PDF that 印刷 writes where no printer is set up.
    void setPdfPathChooser(CsvPathChooser chooser) { m_pdfPathChooser = std::move(chooser); }

    // The user's settings of the window (its size and place, the list's
    // column widths and order, the log's height) in the user's settings file
    // `path`: read now, written when the window closes, every other line of
    // the file kept. Without saved ones (a first start) the window is sized
    // to show every column where the screen allows.
    void useUserSettings(const QString &path);
    // The user's settings file (UserSettingsFile: settings.ini in the
    // user's configuration folder, beside the chosen data folders).
    static QString userSettingsFile();

    // letMessagesRun processes waiting messages at most once per interval
    // (milliseconds; 0: on every call).
    void setMessageInterval(int milliseconds) { m_messageInterval = milliseconds; }

    // MainWindowPort
    void appendLine(std::string_view line) override;
    void replaceLastLine(std::string_view line) override;
    void startAnew(std::string_view line) override;
    void removeLastLine() override;
    void repaintLog() override;
    void letMessagesRun() override;
    MessageAnswer showMessage(MessageKind kind, const std::string &text, MessageButtons buttons) override;
    // The program is ending for a signal: no box is shown any more. The
    // question whether to stop is answered Yes, every other one with the
    // button that changes least (No, Cancel: nothing is saved); the texts go
    // to standard error.
    void setTerminating() { m_terminating = true; }
    bool terminating() const { return m_terminating; }
    void setActionEnabled(WindowAction action, bool enabled) override;
    bool isActionEnabled(WindowAction action) const override;
    void setStatusText(const std::string &text) override;
    void setBusy(bool busy) override;

    QToolBar *ToolBar2; // the menu bar
    QToolButton *ToolButton1;
    QToolButton *ToolButton2;
    QToolButton *ToolButton3;
    QToolButton *ToolButton4;
    QToolBar *ToolBar1;
    QMenu *File1;
    QMenu *Edit1;
    QMenu *Data1;
    QMenu *Help1;
    QAction *LoadAction;
    QAction *ConvertAction;
    QAction *AbortAction;
    QAction *SaveAction;
    QAction *CsvAction; // the result list to a CSV file
    QAction *PrintAction;        // the list as shown, to a printer (a PDF file without one)
    QAction *PrintPreviewAction; // the pages of PrintAction on the screen
    QAction *EditAction;
    QAction *DelAction;    // on an excluded row (除外した行): takes the exclusion back
    QAction *ReviewedAction; // 確認済み: the selected row's checked mark, on and off
    QAction *UndoAction;     // the last exclusion undone
    QAction *Exit1;
    QAction *H1;
    QAction *U1;
    QAction *About1;
    QAction *RestoreAction; // ファイル > バックアップから戻す; enabled by the work
    QMenu *View1;           // 表示: the filter, the jumps and the search
    QToolButton *ToolButton5;
    QToolBar *ToolBar3;     // the filter box and the search box
    QComboBox *FilterBox;
    QLineEdit *SearchBox;
    QMenu *PrefectureMenu; // 表示 > 都道府県で絞り込み, filled when it opens
    QMenu *MergerMenu;     // 表示 > 合併で絞り込み, filled when it opens
    QAction *ShowAllAction;
    QAction *ShowAlternativesAction;
    QAction *ShowCheckAction;
    QAction *ShowChangedAction;
    QAction *ShowFitAction;
    QAction *ShowExcludedAction;
    QAction *ShowLeftAction; // the records the run left for their ambiguous town name
    QAction *ShowNotInListAction; // addresses no rule changed that today's postal list does not know
    QAction *NextAction;   // F8
    QAction *PrevAction;   // Shift+F8
    QAction *FindAction;   // Ctrl+F: to the search box
    QMenu *PopupMenu1;
    QAction *E1; // EditAction in the context menu, its default entry
    QAction *D1; // DelAction in the context menu
    QAction *N1;
    QTableView *ListView1;
    QSplitter *Splitter1;
    QPlainTextEdit *Memo1;
    QStatusBar *StatusBar1;
    QPointer<TSplashForm> SplashForm;
    // The help pages shown inside the program (no web browser to show them).
    QWidget *helpForm() const;
    std::vector<QIcon> ImageList2; // 16 by 16, indexed as the actions' images
    QPixmap ImageList1;            // 12 by 12, image 0 of the result list

public slots:
    void FormActivate();
    void Button3Click();      // Open
    void Button1Click();      // Convert
    void Button2Click();      // Abort
    void SaveActionExecute(); // Save
    void CsvActionExecute();  // the result list to a CSV file
    void PrintActionExecute();
    void PrintPreviewActionExecute();
    void E1Click();           // edit the selected row
    void DelActionExecute();  // exclude the selected row
    void H1Click();           // help
    void U1Click();           // update
    void About1Click();
    void Exit1Click();
    void ListView1SelectItem(int row, bool selected);
    void ReviewedActionExecute(); // the checked mark of the selected row, on and off
    void UndoActionExecute();     // the last exclusion undone
    // A click on column `column`'s header: sorted by it, then the other way
    // round, then back in the list's order.
    void sortByColumn(int column);
    void PopupClick(QAction *entry);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // ResultListObserver
    void resultRowsAdded(std::size_t first, std::size_t count) override;
    void resultRowChanged(std::size_t index) override;
    void resultRowRemoved(std::size_t index) override;
    void resultRowsCleared() override;
    void resultRowInserted(std::size_t index) override;
    void resultSideRowsChanged() override;
    void resultListGone() override;

    void createActions();
    void createMenus();
    void createToolBars();
    void createResultList();
    void createViewMenu();
    void createFilterBar();
    void fillFilterBox();
    void fillChoiceMenu(QMenu *menu, ResultKind kind);
    void applyFilter(ResultFilter filter); // keeps the search text
    void scheduleCounts();
    void updateShownCount();
    void updateRowActions();
    // Runs `change`, which resets the model, keeping the selected row
    // selected when it is still shown (`keep` false: selecting none).
    void resetShownRows(const std::function<void()> &change, bool keep = true);
    void removeAlternativeEntries();
    void updateCsvAction();
    void flushLog();
    bool FormCloseQuery();
    bool FormClose();
    void FormDestroy();

    ResultList m_ownResults;
    ResultList *m_results = &m_ownResults;
    ResultListModel *m_model;
    QLabel *m_statusPanel;
    QLabel *m_countsPanel;
    QLabel *m_shownPanel;
    QLabel *m_emptyNote; // over the list when a filter or search shows nothing
    bool m_countsPosted = false;
    MainWindowFlags m_flags;
    bool m_firstActivation = true;
    bool m_destroyed = false;
    int m_selectedRow = -1;
    bool m_busy = false;
    bool m_terminating = false;
    int m_messageInterval = 16;
    QElapsedTimer m_messageClock;
    std::optional<std::string> m_pendingLastLine; // CP932
    bool m_flushPosted = false;
    std::filesystem::path m_programDir;
    Work m_work;
    CsvPathChooser m_csvPathChooser;
    CsvPathChooser m_pdfPathChooser;
    QString m_dataFileName;
    QString m_userSettings; // empty: none kept
    void saveUserSettings() const;
    QPointer<THelpForm> m_helpForm;
};

} // namespace mirvel::shell
