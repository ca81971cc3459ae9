#pragma once
// The version information dialog: the program's versions from its built-in
// version table, the version of the conversion data file, the maker's links.

#include "version_info.h"

#include <QDialog>
#include <QLabel>

#include <cstdint>
#include <filesystem>
#include <optional>

class QFrame;
class QPushButton;

namespace mirvel::shell {

// A web address shown as a link: blue, underlined, the hand pointer.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(const QString &text, QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// Where the dialog reads from; the defaults are the program's own.
struct AboutInfoSources
{
    const VersionResource *version = &programVersionResource();
    std::optional<std::filesystem::path> dataFile; // default: data/CV_data.dat beside the program
    std::optional<std::uint8_t> dataFileKey;       // default: the DataFileKey setting
};

class TAboutInfoForm : public QDialog
{
    Q_OBJECT
public:
    // Fills the fields at once; an error while filling is shown first and
    // leaves the remaining fields with their initial texts.
    explicit TAboutInfoForm(QWidget *parent = nullptr, AboutInfoSources sources = {});

    QFrame *Bevel1;
    QLabel *Image1;
    QLabel *Label1;      // file description
    QLabel *TitleLabel1; // product name in the text colour, on top
    QLabel *TitleLabel2; // shadow, one pixel down and right
    QLabel *TitleLabel3; // highlight, one pixel up and left
    QFrame *Panel1;
    QLabel *Label5;      // "製品バージョン"
    QLabel *Label7;      // product version
    QLabel *Label6;      // "ファイルバージョン"
    QLabel *Label3;      // file version
    QLabel *Label17;     // "コンバートデータ"
    QLabel *Label18;     // conversion data version
    QLabel *Label4;      // copyright
    QLabel *Label14;     // "製品情報はこちら"
    LinkLabel *Label15;  // product page
    QPushButton *Button4;
    QLabel *Label2;      // the maker's web service
    QLabel *Label8;
    LinkLabel *Label9;   // its web page
    QPushButton *Button1;

public slots:
    void Label9Click(LinkLabel *link);
    void Button4Click();

private:
    void FormCreate(const AboutInfoSources &sources);
};

} // namespace mirvel::shell
