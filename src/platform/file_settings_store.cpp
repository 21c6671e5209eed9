/*
 * Keeps settings as string members of one JSON object on disk. Nothing is cached: reads and writes
 * parse the whole file again, and a write changes one key and replaces the file. A missing file
 * counts as empty, but an unreadable or damaged one raises StoreError, which also stops a write
 * from replacing it.
 */
#include "platform/file_settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace kv {

namespace {

QJsonObject load(const QString &path)
{
    QFile f(path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw StoreError("settings file cannot be read");
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw StoreError("settings file is damaged");
    return doc.object();
}

} // namespace

FileSettingsStore::FileSettingsStore(QString path)
    : m_path(std::move(path))
{
}

QCoro::Task<std::optional<QString>> FileSettingsStore::read(QString key)
{
    const auto obj = load(m_path);
    const auto v = obj.value(key);
    // A missing key and a value that is not a string both read as nothing.
    if (!v.isString())
        co_return std::nullopt;
    co_return v.toString();
}

QMap<QString, QString> FileSettingsStore::values() const
{
    QMap<QString, QString> out;
    const QJsonObject obj = load(m_path);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (it.value().isString())
            out.insert(it.key(), it.value().toString());
    }
    return out;
}

QCoro::Task<void> FileSettingsStore::write(QString key, QString value)
{
    auto obj = load(m_path);
    obj.insert(key, value);
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        throw StoreError("settings folder cannot be made");
    QFile::setPermissions(info.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Writes go to a temporary file that takes the real name in commit(), so a failure before that
    // leaves the old settings in place.
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        throw StoreError("settings file cannot be written");
    // Restrict before any secret is written to the temporary file.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QJsonDocument(obj).toJson(QJsonDocument::Compact));
    // commit() also fails when the write above did, so that call needs no check of its own.
    if (!f.commit())
        throw StoreError("settings file cannot be written");
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    co_return;
}

} // namespace kv
