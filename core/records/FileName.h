#pragma once

#include <QString>
#include <optional>

namespace kestro {

struct DownloadTask;

// The file-name rule of the system: characters that Windows forbids become
// "_", control and format characters (bidi overrides) go, white space runs
// become one blank, the result is trimmed and cut to 120 characters, keeping
// its extension. A name left empty, "." or ".." becomes
// "download", so a name can never point at a folder.
QString sanitizeFileName(const QString &name);
// The same rule for a name from outside (a server, a page, a caller), but none
// when nothing usable is left instead of the placeholder.
std::optional<QString> sanitizedFileName(const QString &name);
// The text without control characters (white space stays) and invisible
// format characters other than the two joiners: what a name shown on screen
// keeps, so that a right-to-left override cannot turn "invoice\u202Egpj.exe"
// into "invoiceexe.jpg".
QString withoutHiddenControls(const QString &text);
// An extension to append to a name: letters and digits only, at most 16 of
// them; anything else gives an empty extension.
QString sanitizeExtension(const QString &ext);

// Where a task's file is written, and where its sidecar files are looked for:
// the path taken when it was added, else the task's folder joined with its
// sanitised custom name or title, with the first format's extension appended
// when the name does not already end in it.
// DownloadController owns the rule; it lives here so that every layer agrees.
QString taskFilePath(const DownloadTask &task);

} // namespace kestro
