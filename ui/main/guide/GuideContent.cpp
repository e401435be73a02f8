/*
 * Holds the guide's texts in French, Arabic and English and hands them to QML as numbered entries
 * with icons. sections() turns the language name into an AppLang, gets the six texts from
 * guideSections() and pairs each with an icon by position. The order of topics is therefore shared
 * by the three languages and the icon table: a section moved in one place only would show under
 * the wrong icon.
 */
#include "ui/main/guide/GuideContent.h"

#include <QVariantMap>

namespace kestro {

// Builds the texts anew on each call. The array's size is fixed, so a language given fewer than
// six sections would still compile and end in empty ones, while a seventh would not compile.
std::array<GuideSection, 6> guideSections(AppLang lang)
{
    // The literals hold characters outside ASCII and are decoded as UTF-8, so this source has to
    // be saved and compiled as UTF-8.
    const auto s = [](const char *title, const char *body) {
        return GuideSection{QString::fromUtf8(title), QString::fromUtf8(body)};
    };
    switch (lang) {
    case AppLang::fr:
        return {
            s("Liens directs",
              "Copiez le lien d’un fichier (vidéo, application, PDF, image…), collez-le dans la case "
              "en haut, puis touchez « Récupérer ». Choisissez et téléchargez."),
            s("Vidéos du web et des réseaux",
              "Collez le lien d’une vidéo d’un site d’hébergement, choisissez la "
              "qualité voulue, puis touchez télécharger."),
            s("Navigateur intégré",
              "Ouvrez le bouton 🌐 en haut et parcourez n’importe quel site. Touchez un fichier "
              "de la page pour le télécharger aussitôt dans Kestro Download. Les fichiers "
              "publics ne demandent aucune connexion — connectez-vous dans le navigateur "
              "seulement si un site exige un compte."),
            s("Torrent",
              "Ouvrez l’onglet « Torrents » de la barre du haut et touchez (+) pour ajouter un lien "
              "magnet ou un fichier .torrent."),
            s("Gérer vos téléchargements",
              "Mettez en pause et reprenez un téléchargement, renommez un fichier, "
              "ouvrez son emplacement, ou utilisez les filtres pour retrouver vite vos "
              "fichiers."),
            s("Arrière-plan et vitesse",
              "Les téléchargements continuent quand vous quittez l’application. Réglez "
              "les connexions par téléchargement dans les Paramètres pour gagner en "
              "vitesse."),
        };
    // These strings are stored in reading order, and right-to-left layout happens when they are
    // drawn, so an editor may show the Latin words and punctuation in odd places.
    case AppLang::ar:
        return {
            s("الروابط المباشرة",
              "انسخ رابط أي ملف (فيديو، تطبيق، PDF، صورة…)، والصقه في الخانة في الأعلى، ثم "
              "اضغط \"جلب\". اختر ثم حمّل."),
            s("فيديو الويب والتواصل",
              "الصق رابط فيديو من موقع يستضيف الفيديو، واختر الجودة التي تريدها، ثم اضغط "
              "تحميل."),
            s("المتصفح المدمج",
              "افتح زر 🌐 في الأعلى وتصفح أي موقع. اضغط على أي ملف في الصفحة لتحميله في Kestro "
              "Download فورًا. الملفات العامة لا تحتاج إلى تسجيل دخول — سجّل الدخول داخل المتصفح "
              "فقط إذا طلب الموقع حسابًا."),
            s("التورنت",
              "افتح تبويب \"التورنت\" في الشريط العلوي واضغط (+) لإضافة رابط magnet أو ملف "
              "‎.torrent."),
            s("إدارة تحميلاتك",
              "أوقف أي تحميل مؤقتًا واستأنفه، وأعد تسمية ملف، وافتح مكانه، أو استخدم المرشحات "
              "للعثور على ملفاتك بسرعة."),
            s("الخلفية والسرعة",
              "تستمر التحميلات أثناء وجودك خارج التطبيق. اضبط عدد الاتصالات لكل تحميل في "
              "الإعدادات لزيادة السرعة."),
        };
    // English leaves the switch and shares the return below with any value not named here, so
    // there is a full set of texts in every case. With no default label, a compiler can warn when
    // a language is added to AppLang but not here.
    case AppLang::en:
        break;
    }
    return {
        s("Direct links",
          "Copy any file link (video, app, PDF, image…), paste it in the box at the top, then tap "
          "\"Fetch\". Choose and download."),
        s("Web & social video",
          "Paste a video link from a site that hosts video, pick the quality you want, then "
          "tap download."),
        s("Built-in browser",
          "Open the 🌐 button at the top and browse any site. Tap any file on the page to "
          "download it in Kestro Download right away. Public files need no sign-in — only log "
          "in inside the browser if a site requires an account."),
        s("Torrent", "Open the \"Torrents\" tab in the top bar and tap (+) to add a magnet link or a .torrent file."),
        s("Manage your downloads",
          "Pause and resume any download, rename a file, open its location, or use the "
          "filters to find your files fast."),
        s("Background & speed",
          "Downloads keep going while you are outside the app. Adjust the connections per "
          "download in Settings to boost speed."),
    };
}

// The language is an argument and the class has no change signal, so the page gets new texts by
// calling this again with another language name.
QVariantList GuideContent::sections(const QString &lang) const
{
    // Matched to the sections by position: the first gets "link", the sixth "flash".
    static const char *const kIcons[] = {"link", "video_library", "public", "swap_vert", "folder_open", "flash"};
    QVariantList out;
    int n = 0;
    // The array is a temporary that the loop keeps alive until it ends, so the reference stays
    // valid in the body.
    for (const GuideSection &section : guideSections(appLangFromName(lang))) {
        // n starts at 0 for the icon table, while the number shown starts at 1. The modulo keeps
        // the index inside the table and never wraps with six sections.
        out << QVariantMap{
            {"number", n + 1}, {"icon", kIcons[n % 6]}, {"title", section.title}, {"body", section.body}};
        ++n;
    }
    return out;
}

} // namespace kestro
