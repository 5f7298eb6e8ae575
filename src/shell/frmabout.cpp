#include "shell/frmabout.h"

#include "shell/icons.h"
#include "platform/designedsize.h"
#include "platform/platform.h"
#include "platform/twips.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace holvar {

namespace {

constexpr int kMajor = 2;
constexpr int kMinor = 2;
constexpr int kRevision = 0;

const QString kUnavailable = QStringLiteral("System Information Is Unavailable At This Time");

} // namespace

QList<QStringList> defaultSysInfoPrograms()
{
    return {{QStringLiteral("hardinfo2")},
            {QStringLiteral("hardinfo")},
            {QStringLiteral("kinfocenter")},
            {QStringLiteral("gnome-control-center"), QStringLiteral("info-overview")},
            {QStringLiteral("xfce4-about")},
            {QStringLiteral("lshw-gtk")}};
}

frmAbout::frmAbout(AppContext &ctx) : QDialog(nullptr), m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmAbout"));
    setModal(false);

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("picIcon"));
    m_icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const int side = std::min(twipsToScreen(1140), twipsToScreen(1275));
    m_icon->setPixmap(appIcon().pixmap(side, side));

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("lblTitle"));
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("lblVersion"));

    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("lblDescription"));
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setDefault(true);   // Enter; Esc rejects, which closes the same way

    m_sysInfoButton = new QPushButton(QStringLiteral("&System Info..."), this);
    m_sysInfoButton->setObjectName(QStringLiteral("cmdSysInfo"));
    m_sysInfoButton->setAutoDefault(false);

    // Laid out, so each text has the room its face needs; the designed
    // 6090 x 2355 twips at least.
    auto *texts = new QVBoxLayout;
    texts->addWidget(m_title);
    texts->addWidget(m_version);
    texts->addStretch();
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_sysInfoButton);
    buttons->addStretch();
    auto *top = new QHBoxLayout;
    top->addWidget(m_icon);
    top->addLayout(texts, 1);
    top->addLayout(buttons);
    auto *layout = new QVBoxLayout;
    layout->addLayout(top);
    layout->addStretch();
    layout->addWidget(m_description);
    layOutAtDesignedSize(*this, layout, 6090, 2355);

    connect(m_ok, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(m_sysInfoButton, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);
    Form_Load();
}

void frmAbout::Form_Load()
{
    setWindowTitle(QStringLiteral("About ") + kAppTitle);
    m_title->setText(kAppTitle + QStringLiteral(" for Linux\nNorrand Manufacturing\n"
                                                "HC11 development board tools"));
    m_version->setText(QStringLiteral("Version %1.%2.%3").arg(kMajor).arg(kMinor).arg(kRevision));
    m_description->setText(
        QStringLiteral("Norrand Manufacturing Terminal Program\n"
                       "For updates and technical support, see our web page at:\n"
                       "https://norrand.example/hc11"));
}

void frmAbout::cmdOK_Click() { accept(); }

// However it is left (OK, Enter, Esc, its close box) the box is discarded.
void frmAbout::done(int result)
{
    QDialog::done(result);
    deleteLater();
}

void frmAbout::cmdSysInfo_Click() { StartSysInfo(); }

void frmAbout::StartSysInfo()
{
    for (const QStringList &entry : m_sysInfo) {
        if (entry.isEmpty())
            continue;
        const QString program = QStandardPaths::findExecutable(entry.first());
        if (program.isEmpty())
            continue;
        // The first one found is the one: a failed start is not passed on.
        if (!m_ctx.platform.startProgram(program, entry.mid(1), QString()))
            m_ctx.platform.message(kUnavailable);
        return;
    }
    m_ctx.platform.message(kUnavailable);
}

frmAbout *showAbout(AppContext &ctx)
{
    auto *about = new frmAbout(ctx);
    about->show();
    return about;
}

} // namespace holvar
