#pragma once
#include <QByteArray>
#include <QProcess>

namespace kv::test {

// A private Xvfb for the life of the object, on the first free display number.
class XvfbProcess {
public:
    ~XvfbProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }

    bool start()
    {
        // -displayfd makes Xvfb pick a free number and print it once it accepts clients.
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray out;
        while (!out.contains('\n') && m_process.waitForReadyRead(10000))
            out += m_process.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (!ok)
            return false;
        m_display = ':' + QByteArray::number(number);
        return true;
    }

    QByteArray displayName() const { return m_display; }

private:
    QProcess m_process;
    QByteArray m_display;
};

} // namespace kv::test
