// SPDX-License-Identifier: MIT
// A style plugin that stands in for code of the user's which the toolkit loads into the
// program. Once loaded it writes down the capabilities it runs with, and from then on, a few
// times a second, whether the window is up and the lines its list shows, as assistive
// technology reads them: so a test outside the program sees what the program's own code saw.
// Fusion in every other respect.
//   QT_PLUGIN_PATH=<dir above styles/> QT_STYLE_OVERRIDE=WrenlowWitness WRENLOW_WITNESS_REPORT=<file> wrenlow
//
// The report, one entry a line, rewritten whole each time under a new name and then renamed:
//   loaded <the CapEff and CapPrm lines of /proc/self/status, as found there>
//   shown                      (once the window is on screen)
//   line <percent-encoded text> (one per line of the list, in order)
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStylePlugin>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kReportEveryMs = 50;

QByteArray capabilitiesNow()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return "unreadable";
    QByteArray found;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("CapEff:") || line.startsWith("CapPrm:"))
            found += line.simplified() + ' ';
    return found.trimmed();
}

class WitnessStyle : public QProxyStyle {
public:
    explicit WitnessStyle(QString report)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_report(std::move(report)),
          m_loaded(capabilitiesNow())
    {
        write();
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &WitnessStyle::write);
        timer->start(kReportEveryMs);
    }

private:
    void write() const
    {
        QByteArray text = "loaded " + m_loaded + '\n';
        QWidget* list = nullptr;
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String("lstOutput"))
                list = widget;
        if (list != nullptr && list->isVisible())
            text += "shown\n";
        if (QAccessibleInterface* read = list != nullptr ? QAccessible::queryAccessibleInterface(list) : nullptr)
            for (int i = 0; i < read->childCount(); ++i)
                if (QAccessibleInterface* item = read->child(i))
                    text += "line " + QUrl::toPercentEncoding(item->text(QAccessible::Name)) + '\n';
        const QString next = m_report + QStringLiteral(".next");
        QFile out(next);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text) == text.size()) {
            out.close();
            // Replaces the last report at once: a reader never sees half of one.
            std::rename(QFile::encodeName(next).constData(), QFile::encodeName(m_report).constData());
        }
    }

    QString m_report;
    QByteArray m_loaded;
};

class WitnessPlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "CapabilityWitness.json")

public:
    QStyle* create(const QString& key) override
    {
        if (key.compare(QStringLiteral("WrenlowWitness"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new WitnessStyle(qEnvironmentVariable("WRENLOW_WITNESS_REPORT"));
    }
};

} // namespace

#include "CapabilityWitness.moc"
