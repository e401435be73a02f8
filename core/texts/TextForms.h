#pragma once

#include <QString>

namespace kestro {

// "{n} files" in the current language with the number filled in, or the
// singular ("1 file") when there is one.
QString filesCountText(int n);
// "{n} formats", or the singular ("1 format") when there is one.
QString formatsCountText(int n);

// A paragraph laid out right to left when `rtl`, whatever its first letter:
// a text that would open with a left-to-right letter ("Kestro Download …",
// "Ctrl + Alt + V — …") gets a right-to-left mark before it. Other texts,
// and every text when not `rtl`, come back as they are.
QString inParagraphDirection(const QString &text, bool rtl);

} // namespace kestro
