/*
 * Converts a workspace to and from JSON text and moves that text to and from disk. save() goes
 * through toJson() and load() through fromJson(); both hand on the workspace file's own path,
 * because a relative symbol file is resolved against its folder. Reading fills the caller's
 * workspace only on success, and optional keys that are absent come back as the fields' defaults.
 */
#include "workspace.h"

#include "platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

const char *const FormatName = "tenlarix-workspace";
constexpr int FormatVersion = 1;

} // namespace

QByteArray Workspace::toJson(const QString &path) const
{
    const QDir folder = QFileInfo(path).absoluteDir();
    QString symbol = QFileInfo(symbolFile).absoluteFilePath();
    // For a workspace in /a/b, the symbol file /a/b/c/x.elf gives c/x.elf and is stored that way,
    // while /a/x.elf gives ../x.elf and keeps its absolute path. A file on another Windows drive
    // has no relative form and comes back absolute, hence the second test.
    const QString relative = folder.relativeFilePath(symbol);
    // Relative only within the workspace's own folder tree, so that the pair can be moved.
    if (!relative.startsWith(QLatin1String("..")) && !QDir::isAbsolutePath(relative))
        symbol = relative;

    QJsonArray watch;
    for (const Row &row : rows) {
        QJsonObject entry {{QStringLiteral("expression"), row.expression},
                           {QStringLiteral("checked"), row.checked}};
        if (row.colour.isValid())
            entry.insert(QStringLiteral("colour"), row.colour.name());
        if (row.typed)
            entry.insert(QStringLiteral("typed"), true);
        watch.append(entry);
    }
    QJsonObject display {
        {QStringLiteral("base"), showHex ? QStringLiteral("hex") : QStringLiteral("dec")}};
    if (windowPoints > 0)
        display.insert(QStringLiteral("windowPoints"), windowPoints);
    QJsonObject link;
    if (!linkType.isEmpty())
        link.insert(QStringLiteral("type"), linkType);
    if (linkSpeed > 0)
        link.insert(QStringLiteral("speed"), linkSpeed);
    if (!core.isEmpty())
        link.insert(QStringLiteral("core"), core);
    if (!gdbServer.isEmpty())
        link.insert(QStringLiteral("gdbServer"), gdbServer);
    link.insert(QStringLiteral("gdbHalt"), gdbHalt);
    const QJsonObject root {{QStringLiteral("format"), QLatin1String(FormatName)},
                            {QStringLiteral("version"), FormatVersion},
                            {QStringLiteral("symbolFile"), symbol},
                            {QStringLiteral("watch"), watch},
                            {QStringLiteral("display"), display},
                            {QStringLiteral("link"), link}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool Workspace::fromJson(const QByteArray &json, const QString &path, Workspace *workspace,
                         QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull() || !document.isObject()) {
        *error = QStringLiteral("不是 JSON 文件：%1").arg(parseError.errorString());
        return false;
    }
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(FormatName)) {
        *error = QStringLiteral("不是 Tenlarix 工作区文件");
        return false;
    }
    // A missing version reads as 0 and passes; only a number above FormatVersion is refused.
    if (root.value(QStringLiteral("version")).toInt() > FormatVersion) {
        *error = QStringLiteral("工作区文件来自较新的版本");
        return false;
    }
    // Starting from a fresh object supplies the defaults and keeps rows the caller's workspace
    // already held from mixing with those read here.
    Workspace w;
    const QString symbol = root.value(QStringLiteral("symbolFile")).toString();
    // An absolute symbol path ignores the folder given with it, so both forms toJson() writes
    // resolve here. An empty one is skipped, as it would resolve to the folder itself.
    if (!symbol.isEmpty())
        w.symbolFile = QFileInfo(QFileInfo(path).absoluteDir(), symbol).absoluteFilePath();
    for (const QJsonValue &value : root.value(QStringLiteral("watch")).toArray()) {
        const QJsonObject entry = value.toObject();
        Row row;
        row.expression = entry.value(QStringLiteral("expression")).toString().trimmed();
        // An entry that is no JSON object becomes an empty one, so it is dropped here too.
        if (row.expression.isEmpty())
            continue;
        row.checked = entry.value(QStringLiteral("checked")).toBool(true);
        row.typed = entry.value(QStringLiteral("typed")).toBool(false);
        const QString colour = entry.value(QStringLiteral("colour")).toString();
        if (!colour.isEmpty())
            row.colour = QColor(colour);
        w.rows << row;
    }
    const QJsonObject display = root.value(QStringLiteral("display")).toObject();
    // Anything but "dec", a missing key included, means hex, the field's default.
    w.showHex = display.value(QStringLiteral("base")).toString() != QLatin1String("dec");
    w.windowPoints = display.value(QStringLiteral("windowPoints")).toInt();
    const QJsonObject link = root.value(QStringLiteral("link")).toObject();
    w.linkType = link.value(QStringLiteral("type")).toString();
    w.linkSpeed = link.value(QStringLiteral("speed")).toInt();
    w.core = link.value(QStringLiteral("core")).toString();
    w.gdbServer = link.value(QStringLiteral("gdbServer")).toString();
    w.gdbHalt = link.value(QStringLiteral("gdbHalt")).toBool();
    *workspace = w;
    return true;
}

bool Workspace::save(const QString &path, QString *error) const
{
    // The result needs no test: without the folder, open() below fails and supplies the error
    // text.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The steps run in this order and stop at the first failure. QSaveFile writes to a temporary
    // file and replaces the target only in commit(), so a failed open or write leaves the previous
    // workspace file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(toJson(path)) < 0 || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool Workspace::load(const QString &path, Workspace *workspace, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    return fromJson(file.readAll(), path, workspace, error);
}

QString Workspace::automaticPath(const QString &symbolFile)
{
    // Cleaning the path first gives /a/b/../x.elf and /a/x.elf the same key, and so the same file.
    // The hex digest makes a name of fixed length without path separators; a symbol file that is
    // moved gets a different one.
    const QByteArray key = QDir::cleanPath(QFileInfo(symbolFile).absoluteFilePath()).toUtf8();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
    return dataDirectory() + QStringLiteral("/watchlists/") + name + QStringLiteral(".json");
}
