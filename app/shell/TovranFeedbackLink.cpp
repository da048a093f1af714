/*
 * Builds the address of the web feedback page for a language, along with the label and tooltip of
 * its link, and opens the page through the workspace. The address, label and tooltip all pass the
 * language code through the same normalization, so they agree on one locale from the label table.
 * The address also carries the application's slug, its version and a short name of the system read
 * from the os-release file. No state is kept between calls.
 */
#include "app/shell/TovranFeedbackLink.hpp"

#include "app/platform/Workspace.hpp"
#include "core/base/URLComponents.hpp"
#include "platform/Bundle.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <utility>
#include <vector>

#ifndef QUORVEX_FEEDBACK_SITE
#error "QUORVEX_FEEDBACK_SITE names the maker's web site (a CMake setting)"
#endif

namespace quorvex::TovranFeedbackLink {

namespace {

constexpr std::string_view defaultLabel = "Send Feedback & Ideas";
constexpr std::string_view makerName = "Tovranix";
constexpr std::string_view turkishTooltip = "Sizi dinliyoruz \u2014 Hata bildir veya fikir paylaş";

// Both the label texts and the list of supported locales. The count is part of the type: a new row
// needs a higher number, and a number too high would leave empty rows that match an empty code.
// The codes normalizedLocale returns by name, such as nb, pt-BR and zh-Hans, must stay in the
// table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 37> labels{{
    {"ar", "إرسال ملاحظات وأفكار"},
    {"az", "Rəy və fikir göndər"},
    {"bg", "Изпрати обратна връзка"},
    {"ca", "Envia comentaris i idees"},
    {"cs", "Odeslat zpětnou vazbu"},
    {"da", "Send feedback & idéer"},
    {"de", "Feedback & Ideen senden"},
    {"el", "Αποστολή σχολίων & ιδεών"},
    {"en", "Send Feedback & Ideas"},
    {"es", "Enviar comentarios e ideas"},
    {"fa", "ارسال بازخورد و ایده"},
    {"fi", "Lähetä palautetta & ideoita"},
    {"fr", "Envoyer un avis & idées"},
    {"he", "שלח משוב ורעיונות"},
    {"hi", "फ़ीडबैक और विचार भेजें"},
    {"hr", "Pošalji povratne informacije"},
    {"hu", "Visszajelzés és ötletek"},
    {"id", "Kirim Masukan & Ide"},
    {"it", "Invia feedback e idee"},
    {"ja", "フィードバック・アイデアを送る"},
    {"ko", "피드백 및 아이디어 보내기"},
    {"ms", "Hantar Maklum Balas & Idea"},
    {"nb", "Send tilbakemelding & idéer"},
    {"nl", "Feedback & ideeën sturen"},
    {"pl", "Wyślij opinię i pomysły"},
    {"pt-BR", "Enviar feedback e ideias"},
    {"pt-PT", "Enviar feedback e ideias"},
    {"ro", "Trimite feedback și idei"},
    {"ru", "Отправить отзыв и идеи"},
    {"sk", "Odoslať spätnú väzbu"},
    {"sv", "Skicka feedback & idéer"},
    {"th", "ส่งข้อเสนอแนะและไอเดีย"},
    {"tr", "Geri Bildirim & Fikir Gönder"},
    {"uk", "Надіслати відгук та ідеї"},
    {"vi", "Gửi phản hồi & ý tưởng"},
    {"zh-Hans", "发送反馈与想法"},
    {"zh-Hant", "傳送意見與想法"},
}};

// The feedback pages' locales are exactly the label table's.
std::optional<std::string_view> supportedLocale(std::string_view code)
{
    // The comparison is case-sensitive. The returned view points at the table's literal, not at
    // the argument, so it stays valid after the caller's string is gone.
    for (const auto& [locale, text] : labels)
        if (locale == code) return locale;
    return std::nullopt;
}

std::string lowercased(std::string_view text)
{
    std::string lower(text);
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes of
    // UTF-8 text can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// A text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isBlank(unsigned char c) { return std::isspace(c) != 0; }

std::string trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// An os-release value: quoted in single or double quotes, backslash escapes inside.
std::string osReleaseValue(std::string_view raw)
{
    // Unquoted or unevenly quoted text is returned as it is. The size check keeps a single quote
    // character from counting as both ends.
    if (raw.size() < 2 || (raw.front() != '"' && raw.front() != '\'') || raw.back() != raw.front())
        return std::string(raw);
    raw = raw.substr(1, raw.size() - 2);
    std::string value;
    for (std::size_t index = 0; index < raw.size(); ++index) {
        // Skips the backslash and keeps the character after it; a backslash at the very end has
        // nothing to escape and stays.
        if (raw[index] == '\\' && index + 1 < raw.size()) ++index;
        value.push_back(raw[index]);
    }
    return value;
}

}  // namespace

// Tries the closest match first: the exact code, the code in any case, the Chinese, Portuguese and
// Norwegian families, the first part of the code, and at last English. The result is a code from
// the label table.
std::string normalizedLocale(std::string_view languageCode)
{
    auto code = trimmed(languageCode);
    std::replace(code.begin(), code.end(), '_', '-');
    if (const auto exact = supportedLocale(code)) return std::string(*exact);
    const auto lower = lowercased(code);
    // Finds codes that differ only in case: pt_br has become pt-br and gives pt-BR here.
    for (const auto& [locale, text] : labels)
        if (lowercased(locale) == lower) return std::string(locale);
    if (lower == "zh" || startsWith(lower, "zh-")) {
        // For example zh_TW arrives as zh-tw and gives zh-Hant, while zh alone and zh-cn give
        // zh-Hans.
        const bool traditional = lower.find("hant") != std::string::npos || lower.find("-tw") != std::string::npos ||
                                 lower.find("-hk") != std::string::npos;
        return traditional ? "zh-Hant" : "zh-Hans";
    }
    // A bare pt or another region such as pt-ao gives pt-BR.
    if (lower == "pt" || startsWith(lower, "pt-")) return startsWith(lower, "pt-pt") ? "pt-PT" : "pt-BR";
    if (lower == "no" || startsWith(lower, "no-") || startsWith(lower, "nb") || startsWith(lower, "nn")) return "nb";
    std::string first;
    // Finds the first non-empty part between hyphens: de-at gives de, and -de skips the empty part
    // before the hyphen. Empty text or hyphens alone leave it empty, which ends in English.
    for (std::size_t start = 0; start <= lower.size();) {
        const auto end = std::min(lower.find('-', start), lower.size());
        if (end > start) {
            first = lower.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    // iw and in are the older ISO codes for Hebrew and Indonesian; the table has only the newer
    // ones.
    if (first == "iw") return "he";
    if (first == "in") return "id";
    if (const auto supported = supportedLocale(first)) return std::string(*supported);
    return "en";
}

std::optional<std::string> feedbackURL(std::string_view languageCode, const std::string& appSlug)
{
    const auto locale = normalizedLocale(languageCode);
    // The Turkish page has a path of its own; German, for instance, gets /de/feedback.
    const std::string path = locale == "tr" ? "/tr/geri-bildirim" : "/" + locale + "/feedback";
    const auto version = Bundle::main().infoString("CFBundleShortVersionString").value_or("1.0.0");
    auto components = URLComponents::parse(std::string(QUORVEX_FEEDBACK_SITE) + path);
    // If the site and path do not parse there is no address, and open then does nothing.
    if (!components) return std::nullopt;
    components->queryItems = std::vector<URLQueryItem>{
        {"app", appSlug}, {"version", version}, {"os", systemDescription()}, {"source", "desktop_app"}};
    return components->absoluteString();
}

std::string label(std::string_view languageCode)
{
    const auto locale = normalizedLocale(languageCode);
    for (const auto& [code, text] : labels)
        if (code == locale) return std::string(text);
    return std::string(defaultLabel);
}

std::string tooltip(std::string_view languageCode) { return tooltip(languageCode, label(languageCode)); }

// Takes the label the caller already shows, so the tooltip repeats that text. Turkish has a fixed
// tooltip and ignores it.
std::string tooltip(std::string_view languageCode, std::string_view shownLabel)
{
    if (normalizedLocale(languageCode) == "tr") return std::string(turkishTooltip);
    return std::string(shownLabel) + " \u2014 " + std::string(makerName);
}

void open(Workspace& workspace, std::string_view languageCode, const std::string& appSlug)
{
    if (const auto url = feedbackURL(languageCode, appSlug)) (void)workspace.openURL(*url);
}

std::string systemDescription(const std::filesystem::path& osRelease)
{
    std::vector<std::filesystem::path> candidates;
    // A given path replaces the two standard places instead of being tried before them.
    if (!osRelease.empty()) candidates.push_back(osRelease);
    else candidates = {"/etc/os-release", "/usr/lib/os-release"};
    for (const auto& candidate : candidates) {
        std::ifstream file(candidate);
        // The first file that opens decides the result, even if it names nothing.
        if (!file) continue;
        std::string name;
        std::string version;
        for (std::string line; std::getline(file, line);) {
            // The key must start the line, so PRETTY_NAME= is not taken for NAME=. If a key occurs
            // twice, the last one counts.
            if (startsWith(line, "NAME=")) name = osReleaseValue(trimmed(line.substr(5)));
            else if (startsWith(line, "VERSION_ID=")) version = osReleaseValue(trimmed(line.substr(11)));
        }
        // Trimming removes the space left when one part is missing: Foo and 12 give "Foo 12", Foo
        // alone gives "Foo".
        const auto text = trimmed(name + " " + version);
        return text.empty() ? "Linux" : text;
    }
    return "Linux";
}

}  // namespace quorvex::TovranFeedbackLink
