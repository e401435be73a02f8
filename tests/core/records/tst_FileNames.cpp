/*
 * Checks how names for files are made and read: cleaning a title, building the full path of a
 * task, finding the extension of a task and labelling a format. Each test is a table, with a _data
 * slot that adds the rows and a slot of the same base name that Qt Test runs once per row. The
 * path cases build on the cleaning rules, so a change to those, such as the limit of 120, shows up
 * in both tables. Columns use an empty text, "-" or 0 for a value that is left unset.
 */
#include "core/records/DownloadTask.h"
#include "core/records/FileName.h"

#include <QtTest>

using namespace kestro;

namespace {

// Sets just the id and the extension, so no other property of a format can influence the path or
// extension cases.
MediaFormat formatWithExt(const QString &ext)
{
    MediaFormat f;
    f.format_id = "f";
    f.ext = ext;
    return f;
}

} // namespace

class TestFileNames : public QObject {
    Q_OBJECT

private slots:
    void sanitizeFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Outer blanks go and the inner run shrinks to one, while the colon and the question mark
        // turn into underscores.
        QTest::newRow("colon, question mark, blanks") << "  Part 1:   What?  "
                                                      << "Part 1_ What_";
        QTest::newRow("all nine forbidden") << "a<b>c:d\"e/f\\g|h?i*j"
                                            << "a_b_c_d_e_f_g_h_i_j";
        // Tabs and newlines are control characters too, yet they leave a blank behind. They have
        // to be handled before the control characters are removed, or the words would run
        // together.
        QTest::newRow("tabs and newlines become one blank") << "a\t\n b\r\nc"
                                                            << "a b c";
        // The literal is split because b and c are hex digits: "\x01b" would be read as one
        // escape. The last character lies outside ASCII and is therefore added as a QChar.
        QTest::newRow("control characters removed") << QString("a\x01"
                                                               "b\x7f"
                                                               "c")
                + QChar(0x9b) << "abc";
        QTest::newRow("kept unicode") << QString::fromUtf8("Café — 東京") << QString::fromUtf8("Café — 東京");
        QTest::newRow("cut at 120") << QString(300, 'x') << QString(120, 'x');
        // The extension is kept and the stem gives way: 116 letters plus the 4 characters of
        // ".mkv" make 120.
        QTest::newRow("cut before the extension") << QString(300, 'x') + ".mkv" << QString(116, 'x') + ".mkv";
        // A tail of 100 letters is too long to be kept as an extension, so the name is simply cut:
        // 100 + 1 + 19 = 120.
        QTest::newRow("a long tail after a dot is no extension")
            << QString(100, 'x') + "." + QString(100, 'y') << QString(100, 'x') + "." + QString(19, 'y');
        // U+202E makes the text after it display backwards, so the name would look as if it ended
        // in "hs.jpg" while it is a .sh file.
        QTest::newRow("bidi override goes") << QString("photo") + QChar(0x202E) + "gpj.sh"
                                            << "photogpj.sh";
        // U+200C is invisible as well, but it affects how letters join in some scripts, so it must
        // not go with the override.
        QTest::newRow("joiners stay") << QString("a") + QChar(0x200C) + "b" << QString("a") + QChar(0x200C) + "b";
        // A name with nothing left after cleaning becomes "download", so callers do not get an
        // empty file name.
        QTest::newRow("empty") << ""
                               << "download";
        QTest::newRow("only blanks") << "   "
                                     << "download";
        QTest::newRow("only controls") << "\x01\x02"
                                       << "download";
        // After trimming, a single dot would mean the folder itself, and two dots its parent; both
        // are replaced.
        QTest::newRow("dot") << " . "
                             << "download";
        QTest::newRow("dot dot") << ".."
                                 << "download";
        // The slashes become underscores, which leaves one plain name. The dots may stay, because
        // ".._" has no special meaning in a path.
        QTest::newRow("traversal is flattened") << "../../etc/passwd"
                                                << ".._.._etc_passwd";
        // Three dots are an ordinary file name, so the replacement is limited to one and two.
        QTest::newRow("three dots stay") << "..."
                                         << "...";
        // 119 letters then an emoji (a surrogate pair) across the cut.
        QTest::newRow("no half surrogate at the cut")
            << QString(119, 'a') + QString::fromUtf8("😀") + "tail" << QString(119, 'a');
    }

    void sanitizeFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The namespace is needed: inside the class the plain name finds the test slot, which
        // hides the function.
        QCOMPARE(kestro::sanitizeFileName(name), expected);
    }

    void taskFilePath_data()
    {
        QTest::addColumn<QString>("outputDir");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("customName"); // empty: none
        QTest::addColumn<QString>("ext");        // "-": no formats
        QTest::addColumn<QString>("expected");
        QTest::newRow("title and extension") << "/d"
                                             << "Clip: one"
                                             << ""
                                             << "mp4"
                                             << "/d/Clip_ one.mp4";
        // The check for an extension already present ignores case, so the path does not become
        // "Movie.MP4.mp4".
        QTest::newRow("already ends in .MP4") << "/d"
                                              << "Movie.MP4"
                                              << ""
                                              << "mp4"
                                              << "/d/Movie.MP4";
        // A chosen name replaces the title but still gets the extension of the format.
        QTest::newRow("custom name wins") << "/d"
                                          << "Clip"
                                          << "Renamed"
                                          << "webm"
                                          << "/d/Renamed.webm";
        // Without formats there is no extension to add, and the one in the title is left alone.
        QTest::newRow("no formats") << "/d"
                                    << "notes.txt"
                                    << ""
                                    << "-"
                                    << "/d/notes.txt";
        QTest::newRow("empty extension") << "/d"
                                         << "blob"
                                         << ""
                                         << ""
                                         << "/d/blob";
        // Added in the case it is stored in, whereas fileExtension turns it to lower case.
        QTest::newRow("extension kept as stored") << "/d"
                                                  << "a"
                                                  << ""
                                                  << "MKV"
                                                  << "/d/a.MKV";
        // Ending in the letters is not enough; the dot before them has to be there too.
        QTest::newRow("name ending without dot") << "/d"
                                                 << "video_mp4"
                                                 << ""
                                                 << "mp4"
                                                 << "/d/video_mp4.mp4";
        // The slash at the end of the folder must not be doubled.
        QTest::newRow("folder with trailing slash") << "/d/"
                                                    << "a"
                                                    << ""
                                                    << "mp3"
                                                    << "/d/a.mp3";
        // The name is cut to 120 before the extension is added, so the file name comes to 124
        // characters with ".mp4", more than the limit for the name alone.
        QTest::newRow("long title is cut before the extension") << "/d" << QString(300, 't') << ""
                                                                << "mp4"
                                                                << "/d/" + QString(120, 't') + ".mp4";
        // Left as it is, "/d/.." would point to the folder above.
        QTest::newRow("dot-dot title stays in its folder") << "/d"
                                                           << ".."
                                                           << ""
                                                           << ""
                                                           << "/d/download";
        // An extension from outside (a suggested name) cannot add folders or odd characters.
        QTest::newRow("extension with a folder") << "/d"
                                                 << "a"
                                                 << ""
                                                 << "x/../../evil"
                                                 << "/d/a";
        // A bad extension is dropped as a whole; removing just the control character would give
        // "/d/a.mp".
        QTest::newRow("extension with a control character") << "/d"
                                                            << "a"
                                                            << ""
                                                            << "mp\x01"
                                                            << "/d/a";
    }

    void taskFilePath()
    {
        QFETCH(QString, outputDir);
        QFETCH(QString, title);
        QFETCH(QString, customName);
        QFETCH(QString, ext);
        QFETCH(QString, expected);
        DownloadTask t;
        t.outputDir = outputDir;
        t.info.title = title;
        if (!customName.isEmpty())
            t.customName = customName;
        // Tells two cases apart: "-" leaves the format list empty, while an empty text adds one
        // format whose extension is empty.
        if (ext != "-")
            t.info.formats = {formatWithExt(ext)};
        QCOMPARE(kestro::taskFilePath(t), expected);
    }

    // The sources are tried in order: file path, format, then title. One that yields no extension
    // passes on to the next, and the result is in lower case.
    void fileExtension_data()
    {
        QTest::addColumn<QString>("filePath"); // empty: none
        QTest::addColumn<QString>("ext");      // "-": no formats
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file path wins") << "/d/movie.MKV"
                                        << "mp4"
                                        << "x.avi"
                                        << "mkv";
        QTest::newRow("format extension") << ""
                                          << "WebM"
                                          << "x.avi"
                                          << "webm";
        // A title can be the tail of an address, so the query after the question mark is not part
        // of the extension.
        QTest::newRow("title with query") << ""
                                          << "-"
                                          << "setup.ZIP?token=abc"
                                          << "zip";
        QTest::newRow("empty format extension falls to title") << ""
                                                               << ""
                                                               << "a.rar"
                                                               << "rar";
        QTest::newRow("nothing known") << ""
                                       << "-"
                                       << "readme"
                                       << "";
        // A file path wins only if it has an extension; "README" has none, so the format supplies
        // "pdf".
        QTest::newRow("file path without dot falls through") << "/d/README"
                                                             << "pdf"
                                                             << ""
                                                             << "pdf";
        // Only the last part of the path counts. Searching the whole path for a dot would return
        // "2/README".
        QTest::newRow("dotted folder is not an extension") << "/d/v1.2/README"
                                                           << "-"
                                                           << "README"
                                                           << "";
    }

    void fileExtension()
    {
        QFETCH(QString, filePath);
        QFETCH(QString, ext);
        QFETCH(QString, title);
        QFETCH(QString, expected);
        DownloadTask t;
        if (!filePath.isEmpty())
            t.filePath = filePath;
        if (ext != "-")
            t.info.formats = {formatWithExt(ext)};
        t.info.title = title;
        QCOMPARE(t.fileExtension(), expected);
    }

    // A height decides the label first, with the frame rate added when it is high enough. Without
    // a height the note is used, then "Audio" for a format with sound only, and finally the format
    // id.
    void formatLabel_data()
    {
        QTest::addColumn<int>("height");     // 0: none
        QTest::addColumn<double>("fps");     // 0: none
        QTest::addColumn<QString>("vcodec"); // empty: none
        QTest::addColumn<QString>("acodec");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1080 without fps") << 1080 << 0.0 << "avc1"
                                          << "mp4a"
                                          << ""
                                          << "1080p";
        QTest::newRow("1080 at 60") << 1080 << 60.0 << "avc1"
                                    << ""
                                    << ""
                                    << "1080p 60fps";
        // The fraction is cut off and not rounded, so 59.94 shows as 59 and not 60.
        QTest::newRow("720 at 59.94 truncates") << 720 << 59.94 << "avc1"
                                                << ""
                                                << ""
                                                << "720p 59fps";
        // Together with the next row this places the limit for showing a frame rate above 31 and
        // no higher than 48.
        QTest::newRow("31 is not shown") << 1080 << 31.0 << "avc1"
                                         << ""
                                         << ""
                                         << "1080p";
        QTest::newRow("48 is shown") << 1080 << 48.0 << "avc1"
                                     << ""
                                     << ""
                                     << "1080p 48fps";
        QTest::newRow("height wins over note") << 480 << 0.0 << ""
                                               << ""
                                               << "SD"
                                               << "480p";
        // The codec text "none" means there is no such stream, the same as an unset codec, so this
        // counts as sound only.
        QTest::newRow("audio only, no note") << 0 << 0.0 << "none"
                                             << "opus"
                                             << ""
                                             << "Audio";
        QTest::newRow("audio only, note") << 0 << 0.0 << ""
                                          << "mp4a"
                                          << "128k"
                                          << "128k";
        // There is a picture, so "Audio" would be wrong, and with neither height nor note the id
        // is all that is left.
        QTest::newRow("video, no height, no note") << 0 << 0.0 << "vp9"
                                                   << "none"
                                                   << ""
                                                   << "fmt-7";
        QTest::newRow("no codecs, note") << 0 << 0.0 << ""
                                         << ""
                                         << "Direct"
                                         << "Direct";
        // "none" for both codecs must not count as sound only, so the id is shown.
        QTest::newRow("both codecs none") << 0 << 0.0 << "none"
                                          << "none"
                                          << ""
                                          << "fmt-7";
    }

    void formatLabel()
    {
        QFETCH(int, height);
        QFETCH(double, fps);
        QFETCH(QString, vcodec);
        QFETCH(QString, acodec);
        QFETCH(QString, note);
        QFETCH(QString, expected);
        MediaFormat f;
        // An id unlike the other expected labels, so a row that falls back to it is easy to
        // recognise.
        f.format_id = "fmt-7";
        // Zero and empty columns leave the optional unset, so label() sees a missing value and not
        // a height of 0 or an empty note.
        if (height)
            f.height = height;
        if (fps > 0)
            f.fps = fps;
        if (!vcodec.isEmpty())
            f.vcodec = vcodec;
        if (!acodec.isEmpty())
            f.acodec = acodec;
        if (!note.isEmpty())
            f.format_note = note;
        QCOMPARE(f.label(), expected);
    }
};

// Runs without a GUI application, which is enough for these tests of texts and records. The moc
// include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_FileNames.moc"
