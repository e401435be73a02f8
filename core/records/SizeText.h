#pragma once

#include <QString>

namespace kestro {

// Size and speed texts shared by the transfers, the status line and the views.

// "512 B", "3 KB", "1.5 MB", "2.0 GB" (steps of 1024; a count of exactly
// 1 MiB still reads "1024 KB").
QString formatSize(qint64 bytes);

// "1.5 KB", "150 KB", "2048 GB": one decimal below 100 except in bytes.
QString formatSizeCompact(qint64 bytes);

// Kilobytes per second read back from a speed text such as "1.5 MB/s"
// (case-insensitive); 0 when the text holds no speed.
double parseSpeed(const QString &text);

} // namespace kestro
