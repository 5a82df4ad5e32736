/*
 * Gathers the application's name, version and website address and shows them in a small dialog.
 * Data runs from ApplicationInfo through aboutPanelOptions(), which fills in missing values, to
 * the AboutPanel constructor, which lays out the labels once.
 */
#include "app/AboutPanel.h"

#include "app/Website.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

ApplicationInfo ApplicationInfo::current()
{
    const QString version = QCoreApplication::applicationVersion();
    ApplicationInfo info;
    if (!version.isEmpty()) {
        info.shortVersion = version;
        // One version string serves as both, so 2.1 reads "Version 2.1 (2.1)".
        info.buildVersion = version;
    }
    return info;
}

AboutPanelOptions aboutPanelOptions(const ApplicationInfo &info, const QUrl &websiteBase,
                                    const QStringList &preferredLanguages)
{
    AboutPanelOptions options;
    options.applicationName = info.displayName.value_or(QStringLiteral("Brevlo"));
    options.applicationVersion = info.shortVersion.value_or(QString());
    options.version = info.buildVersion.value_or(QString());
    options.credits = Website::homeURL(websiteBase, preferredLanguages);
    return options;
}

QString aboutVersionString(const ApplicationInfo &info)
{
    // Both values go into a single arg() call, so a "%2" inside the first is not replaced by the
    // second.
    return QCoreApplication::translate("AboutPanel", "Version %1 (%2)", "About version and build")
        .arg(info.shortVersion.value_or(QString()), info.buildVersion.value_or(QString()));
}

AboutPanel::AboutPanel(const AboutPanelOptions &options, QWidget *parent)
    : QDialog(parent)
    , m_name(new QLabel(this))
    , m_version(new QLabel(this))
    , m_link(new QLabel(this))
{
    setWindowTitle(tr("About Ostrani"));

    QFont nameFont = m_name->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.3);
    m_name->setFont(nameFont);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setText(options.applicationName);

    m_version->setTextFormat(Qt::PlainText);
    // The initialiser relies on the field order; the name is left out because the version text
    // does not use it.
    m_version->setText(aboutVersionString({std::nullopt, options.applicationVersion, options.version}));

    const QString address = options.credits.toString(QUrl::FullyEncoded);
    m_link->setTextFormat(Qt::RichText);
    // Escaping keeps an ampersand or quote from breaking the markup. The single arg() call matters
    // too, as an encoded address may hold "%20".
    m_link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), address.toHtmlEscaped()));
    m_link->setOpenExternalLinks(true);
    m_link->setTextInteractionFlags(Qt::TextBrowserInteraction);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    for (QLabel *label : {m_name, m_version, m_link}) {
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    layout->addWidget(buttons);
    // The dialog keeps to its contents' size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
