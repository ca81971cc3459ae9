/*
 * Shows the program's versions, the version of the conversion data file and two web links in a
 * dialog of fixed layout. The constructor first creates the widgets with placeholder texts, then
 * connects the buttons and links, and last calls FormCreate, which overwrites the placeholders
 * from the given sources. Texts from settings and version data arrive in CP932 and pass through
 * fromCp932 before they reach a widget. Both links end in Label9Click, which takes the address
 * from the text of the clicked label.
 */
#include "AboutInfo.h"

#include "desktop.h"
#include "qtsupport/message_boxes.h"
#include "qtsupport/qt_text.h"

#include "common/deployment_settings.h"
#include "converter/engine/conversion_data.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>

namespace mirvel::shell {
namespace {

// The parent owns the new label, so nobody deletes it by hand. The geometry counts from the
// parent's corner: labels made with Panel1 as parent are placed inside the panel, the others in
// the dialog.
QLabel *label(QWidget *parent, const QString &text, const char *name, const QRect &geometry)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    return l;
}

QString setting(Setting s)
{
    return fromCp932(DeploymentSettings::forProgram().value(s));
}

} // namespace

LinkLabel::LinkLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(p);
    setCursor(Qt::PointingHandCursor);
}

// A click counts when the left button is released inside the label, so a user who pressed by
// mistake can drag off the link and let go without opening anything.
void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

TAboutInfoForm::TAboutInfoForm(QWidget *parent, AboutInfoSources sources)
    : QDialog(parent)
{
    setObjectName("AboutInfoForm");
    setWindowTitle(QStringLiteral("バージョン情報"));
    // The children sit at absolute positions without a layout, so a resized dialog would not
    // rearrange them.
    setFixedSize(387, 316);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setGeometry(10, 8, 38, 38);
    Image1 = label(this, {}, "Image1", QRect(13, 11, 32, 32));
    Image1->setPixmap(QPixmap(QStringLiteral(":/mirvel/icon32.png")));

    const QString untitled = QStringLiteral("タイトル未定");
    Label1 = label(this, untitled, "Label1", QRect(58, 8, 320, 14));
    // The engraved title: highlight above left, shadow below right, text on top.
    QFont titleFont = font();
    titleFont.setPixelSize(23);
    // dx shifts the copy both across and down. The name and role differ per call: -1 puts the
    // highlight at (57, 21), 1 puts the shadow at (59, 23), and 0 leaves the text itself at (58,
    // 22).
    const auto title = [&](const char *name, int dx, QPalette::ColorRole role) {
        QLabel *l = label(this, untitled, name, QRect(58 + dx, 22 + dx, 320, 28));
        l->setFont(titleFont);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QApplication::palette().color(role));
        l->setPalette(p);
        return l;
    };
    TitleLabel3 = title("TitleLabel3", -1, QPalette::Light);
    TitleLabel2 = title("TitleLabel2", 1, QPalette::Dark);
    TitleLabel1 = title("TitleLabel1", 0, QPalette::WindowText);
    // The three labels overlap almost fully, so the text has to lie above its two relief copies to
    // stay readable.
    TitleLabel1->raise();

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setGeometry(11, 58, 365, 205);
    // A plain child frame does not paint its own background; without this the white set in the
    // palette below would not show.
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);

    const QString initialVersion = QStringLiteral("1.0.0.0");
    Label5 = label(Panel1, QStringLiteral("製品バージョン"), "Label5", QRect(16, 14, 120, 14));
    Label7 = label(Panel1, initialVersion, "Label7", QRect(144, 14, 200, 14));
    Label6 = label(Panel1, QStringLiteral("ファイルバージョン"), "Label6", QRect(16, 36, 120, 14));
    Label3 = label(Panel1, initialVersion, "Label3", QRect(144, 36, 200, 14));
    Label17 = label(Panel1, QStringLiteral("コンバートデータ"), "Label17", QRect(16, 58, 120, 14));
    Label18 = label(Panel1, initialVersion, "Label18", QRect(144, 58, 200, 14));
    Label4 = label(Panel1, setting(Setting::CopyrightText), "Label4", QRect(16, 92, 333, 14));
    Label14 = label(Panel1, QStringLiteral("製品情報はこちら"), "Label14", QRect(16, 122, 333, 14));
    Label15 = new LinkLabel(setting(Setting::ProductPageUrl), Panel1);
    Label15->setObjectName("Label15");
    Label15->setGeometry(16, 140, 333, 14);
    // Shrinks the link to its text. The click test uses rect(), so the empty space to the right of
    // a short address would otherwise react like the link.
    Label15->adjustSize();
    Button4 = new QPushButton(QStringLiteral("ヘルプ(&H)"), Panel1);
    Button4->setObjectName("Button4");
    Button4->setGeometry(264, 168, 85, 25);

    Label2 = label(this, setting(Setting::WebServiceName), "Label2", QRect(11, 270, 270, 14));
    Label8 = label(this, setting(Setting::WebServiceNote), "Label8", QRect(11, 284, 270, 14));
    Label9 = new LinkLabel(setting(Setting::WebServiceUrl), this);
    Label9->setObjectName("Label9");
    Label9->setGeometry(11, 298, 270, 14);
    Label9->adjustSize();

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(296, 282, 80, 25);
    Button1->setDefault(true);

    connect(Label15, &LinkLabel::clicked, this, [this] { Label9Click(Label15); });
    connect(Label9, &LinkLabel::clicked, this, [this] { Label9Click(Label9); });
    connect(Button4, &QPushButton::clicked, this, &TAboutInfoForm::Button4Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    // Comes last because FormCreate writes into labels that must already exist.
    FormCreate(sources);
}

// The fields are filled in order inside one try block, with the data file last. If reading that
// file throws, the product and file versions are already in place and only Label18 still says
// 1.0.0.0.
void TAboutInfoForm::FormCreate(const AboutInfoSources &sources)
{
    try {
        Label7->setText(fromCp932(versionText(sources.version, ProductVersion)));
        Label3->setText(fromCp932(versionText(sources.version, FileVersion)));
        TitleLabel1->setText(fromCp932(versionText(sources.version, ProductName)));
        TitleLabel2->setText(fromCp932(versionText(sources.version, ProductName)));
        TitleLabel3->setText(fromCp932(versionText(sources.version, ProductName)));
        Label1->setText(fromCp932(versionText(sources.version, FileDescription)));
        // File and key are chosen independently: a caller that gives a file but no key still gets
        // the key from the deployment settings. The defaults are looked up only when they are
        // needed.
        const std::filesystem::path file = sources.dataFile ? *sources.dataFile : ConversionDataPath(ProgramDirectory());
        const std::uint8_t key = sources.dataFileKey ? *sources.dataFileKey : DeploymentSettings::forProgram().dataFileKey();
        Label18->setText(fromCp932(ReadDataVersion(file, key)));
    } catch (const std::exception &e) {
        // The box belongs to the parent window, since this dialog is still under construction and
        // not yet on the screen.
        showError(parentWidget(), fromCp932(e.what()));
    }
}

void TAboutInfoForm::Label9Click(LinkLabel *link)
{
    // The addresses come from a file that a site may edit: only web pages are
    // handed on, never a program or a local file.
    const QUrl url(link->text(), QUrl::StrictMode);
    // Text that is no valid http or https address is ignored without a message: a "file:" address,
    // for example, fails the scheme test and the click does nothing.
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        openWithDefaultHandler(url);
}

void TAboutInfoForm::Button4Click()
{
    openWithDefaultHandler(helpPageUrl(ProgramDirectory(), QStringLiteral("sub5.html")));
}

} // namespace mirvel::shell
