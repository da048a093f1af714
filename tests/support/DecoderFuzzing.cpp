/*
 * Feeds mutated inputs to a table of decoders and reports each exception that is not their
 * documented refusal, including values that do not survive being written and read again. The
 * constructor builds the decoders, then the seeds, then one pool of inputs per decoder. nextInput
 * picks a pool in turn and mutates one of its entries; feed gives the result to the decoders and
 * keeps it in the pool of each one that got a value from it, so later mutations start from there.
 * Pools, seed counts and tallies share the index of the decoder table.
 */
#include "tests/support/DecoderFuzzing.hpp"

#include "core/base/JsonCoding.hpp"
#include "core/base/URLComponents.hpp"
#include "core/localization/FormatString.hpp"
#include "core/localization/LanguagePack.hpp"
#include "core/model/AppSettings.hpp"
#include "core/model/AuthorizedFolder.hpp"
#include "core/model/CutSession.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/FinderCommand.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/Base64.hpp"
#include "platform/NamedPasteboard.hpp"
#include "tests/support/FakeNamedPasteboardStore.hpp"

#include <cxxabi.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <typeinfo>

namespace quorvex::testing {

namespace {

// A value that decoded but does not read back as its encoder writes it: the next write of it
// would lose it or make a file that no longer reads.
struct RoundTripError : std::logic_error {
    using std::logic_error::logic_error;
};

// The value comes back from what its encoder writes, and is then written the same.
template <typename T>
void requireStable(const T& value)
{
    // The comparison is between the two written texts, so T needs no equality operator. A decoder
    // may adjust what it reads, but the adjusted value must then stay as it is.
    const std::string written = JsonCoding::compact(Json(value));
    std::string again;
    try {
        again = JsonCoding::compact(Json(JsonCoding::decode<T>(written)));
    } catch (const DecodingError& error) {
        // Refusing text that our own encoder wrote is a finding, not the documented failure, so
        // the error changes its type here.
        throw RoundTripError("the value as written does not decode: " + std::string(error.what()));
    }
    if (again != written) throw RoundTripError("the value does not read back as written: " + written.substr(0, 300));
}

// A record from document text; the documented failure is DecodingError, absent here.
template <typename T>
std::optional<T> decodedRecord(const std::string& text)
{
    std::optional<T> value;
    try {
        value = JsonCoding::decode<T>(text);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    // This stands outside the try block so that only the first decode can count as a refusal. A
    // RoundTripError leaves through the caller and becomes a finding in State::feed.
    requireStable(*value);
    return value;
}

template <typename T>
bool decodesRecord(const std::string& text)
{
    return decodedRecord<T>(text).has_value();
}

// As the history is read: a list whose damaged records are each left out.
bool decodesHistory(const std::string& text)
{
    Json json;
    try {
        json = JsonCoding::parse(text);
    } catch (const DecodingError&) {
        return false;
    }
    // Only text that does not parse or is no list counts as a refusal. An empty list, or one whose
    // records are all left out, still gives a value: the empty history.
    if (!json.is_array()) return false;
    std::vector<FileOperationRecord> records;
    for (const auto& element : json) {
        try {
            records.push_back(JsonCoding::decode<FileOperationRecord>(element));
        } catch (const DecodingError&) {
            // The documented failure: the record is left out.
        }
    }
    // The surviving records are checked as one list, which is decoded strictly: a single record
    // that fails to read back fails the whole check.
    requireStable(records);
    return true;
}

// As the dimmed icons file is read: records, else the older list of bare paths.
bool decodesDimmedIcons(const std::string& text)
{
    // The older form is tried only when the first decode refuses the text. A RoundTripError from
    // the first is not caught here, so it cannot be hidden by the second succeeding.
    return decodesRecord<std::vector<DimmedIconRecord>>(text) || decodesRecord<std::vector<std::string>>(text);
}

// A custom language pack, with the placeholders of its texts read as they are when shown.
bool decodesLanguagePack(const std::string& text)
{
    const auto pack = decodedRecord<LanguagePack>(text);
    if (!pack) return false;
    // The result is dropped because only an exception matters here; a text with odd placeholders
    // does not make the pack a failure.
    for (const auto& [key, value] : pack->strings) (void)FormatString::placeholders(value);
    return true;
}

bool formatsText(const std::string& text)
{
    (void)FormatString::placeholders(text);
    // The arguments are a text, an integer and a floating number, so placeholders of different
    // types find both fitting and unfitting arguments.
    return FormatString::format(text, {"Bericht.pdf", 42, 2.5}).has_value();
}

// The string in JSON's written form of bytes: U+0000 followed by the input.
bool decodesEscapedString(const std::string& bytes)
{
    std::string text = "[\"\\u0000";
    for (const unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20) {
            // Six characters and the closing zero take 7 of the 8 bytes.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    text += "\"]";
    return decodesRecord<Json>(text);
}

bool decodesDate(const std::string& text)
{
    const auto date = Iso8601::parse(text);
    if (!date) return false;
    // The dates are compared, not the texts, because an input with an offset may be written back
    // in another form. A second parse that fails gives an empty optional, which also differs from
    // the date.
    const auto again = Iso8601::parse(Iso8601::format(*date));
    if (again != date) throw RoundTripError("the date does not read back as written: " + Iso8601::format(*date));
    return true;
}

bool decodesBase64(const std::string& text)
{
    const auto bytes = Base64::decode(text);
    if (!bytes) return false;
    // The decoded bytes are compared rather than the text, since different Base64 texts can stand
    // for the same bytes, for example with and without padding where the decoder takes both.
    if (Base64::decode(Base64::encode(*bytes)) != bytes) throw RoundTripError("the bytes do not read back as written");
    return true;
}

bool decodesURL(const std::string& text)
{
    const auto url = URLComponents::parse(text);
    if (!url) return false;
    // Only parsing again is required here; the parts of the two URLs are not compared.
    if (!URLComponents::parse(url->absoluteString()))
        throw RoundTripError("the URL as written does not parse: " + url->absoluteString());
    return true;
}

bool decodesCommandURL(const std::string& text)
{
    const auto command = FinderCommandURLCodec::decode(text);
    if (command) requireStable(*command);
    return command.has_value();
}

// Fixed values, so that the seeds and therefore the whole run are the same every time.
Uuid fixedId(int number)
{
    // Number 7 gives 6F9619FF-8B86-4011-B42D-000000000007, which is 36 characters. The result of
    // the parse is dereferenced unchecked, so the text must stay a valid UUID: at most twelve
    // digits and no minus sign.
    char text[40];
    std::snprintf(text, sizeof text, "6F9619FF-8B86-4011-B42D-%012d", number);
    return *Uuid::parse(text);
}

Date fixedDate() { return *Iso8601::parse("2026-12-14T08:15:32Z"); }

const FinderCommandAction::Paths& samplePaths()
{
    // The second path holds the single byte 0xE9, which is not valid UTF-8 there, and the third
    // holds characters with a meaning of their own in URLs. Both must pass through JSON and
    // command URLs unchanged.
    static const FinderCommandAction::Paths paths{"/home/a/Report.pdf", "/home/a/caf\xE9.txt",
                                                  "/home/a/100%/x & y=z+#"};
    return paths;
}

std::vector<FinderCommandAction> everyAction()
{
    using A = FinderCommandAction;
    // The order matters to makeSeeds, which picks commands by position: 4 is the paste with paths,
    // 13 copyChecksum and 18 quickSend. Add new actions at the end, or adjust those positions.
    const auto& paths = samplePaths();
    return {A::cutItems(paths),
            A::copyItems(paths),
            A::appendCutItems(paths),
            A::appendCopyItems(paths),
            A::pasteInto("/home/a/Ziel", paths, TransferOperationMode::copy),
            A::pasteInto("/home/a/Ziel"),
            A::cancelCut(),
            A::createNewFile("/home/a", "builtin.txt"),
            A::createNewFolder("/home/a"),
            A::permanentDelete(paths),
            A::undoLastMove(),
            A::openMainWindow(),
            A::inspectChecksum(paths),
            A::copyChecksum("/home/a/x", "sha256"),
            A::verifyChecksumAgainstClipboard("/home/a/x"),
            A::groupIntoFolder(paths),
            A::flattenFolder("/home/a"),
            A::openInTerminal("/home/a"),
            A::quickSend(paths, "/media/usb", TransferOperationMode::cut),
            A::toggleFavoriteDestination("/home/a"),
            A::addToDropShelf(paths),
            A::openExifCleaner(paths),
            A::openImageConverter(paths),
            A::mergeToPDF(paths),
            A::openBatchRename(paths),
            A::openFolderOrganizer("/home/a")};
}

std::vector<PendingFinderCommand> everyCommand()
{
    std::vector<PendingFinderCommand> commands;
    int number = 0;
    // Ids count up from 1 in the order of the actions, so a command keeps its id as long as
    // nothing is put in before it.
    for (auto& action : everyAction()) commands.emplace_back(std::move(action), fixedDate(), fixedId(++number));
    return commands;
}

AppSettings sampleSettings()
{
    AppSettings settings;
    settings.preferredLanguageCode = "de";
    settings.conflictStrategy = ConflictResolutionStrategy::replaceWithTrash;
    settings.speedProfile = TransferSpeedProfile::verified;
    // This and the other extreme numbers lie outside ordinary use on purpose. Whether the decoder
    // keeps or adjusts them, the result has to be stable.
    settings.maxConcurrentFileWorkers = -3;
    settings.progressHUDThresholdMB = std::numeric_limits<std::int64_t>::max();
    settings.excludedPatterns.push_back("caf\xE9");
    settings.favoriteDestinations.emplace_back("/media/usb", "USB", "externaldrive.fill", fixedId(100));
    settings.shortcuts.applyPreset(FinderShortcutPreset::controlCommand);
    settings.shortcuts.undo.isEnabled = false;
    settings.templates.emplace_back("Notes", "md", "Untitled", "# caf\xE9", false, true, "doc.text", "user-1");
    settings.maxHistoryEntries = -1;
    return settings;
}

CutSession sampleSession()
{
    CutSession session;
    session.mode = TransferOperationMode::copy;
    // The items cover a name that is absent and one that is given, a file and a folder, and a path
    // that is not UTF-8.
    session.items = {CutItem("/home/a/x.txt", std::nullopt, false, fixedDate(), fixedId(200)),
                     CutItem("/home/a/Ordner", "Ordner", true, fixedDate(), fixedId(201)),
                     CutItem("/home/a/caf\xE9.txt", std::nullopt, false, fixedDate(), fixedId(202))};
    session.updatedAt = fixedDate();
    return session;
}

std::vector<FileOperationRecord> sampleHistory()
{
    std::vector<MovedItemPair> pairs{MovedItemPair("/a/x", "/b/x", false, fixedId(300)),
                                     MovedItemPair("/a/caf\xE9", "/b/caf\xE9 2", true, fixedId(301))};
    // The second number is above the signed 64-bit range, so it survives only if it is handled as
    // unsigned. The other pair has no identity set, which covers the absent form as well.
    pairs.front().identity = RecordedIdentity{2049, std::numeric_limits<std::uint64_t>::max()};
    return {FileOperationRecord(FileOperationKind::move, pairs, "/b", fixedDate(), false, 0, fixedId(310)),
            FileOperationRecord(FileOperationKind::batchRename, pairs, "/a", fixedDate(), true, 3, fixedId(311)),
            FileOperationRecord(FileOperationKind::copy, {}, "/c", fixedDate(), false, 0, fixedId(312))};
}

LanguagePack samplePack()
{
    // The texts cover placeholders in order, by position and with a precision, an escaped percent
    // sign and two integer widths, since decodesLanguagePack reads the placeholders of each one.
    return {"de",
            "Deutsch",
            "German",
            false,
            {{"paste.items", "%@ Objekte einsetzen"},
             {"transfer.speed", "%.1f MB/s"},
             {"order", "%2$@ nach %1$@"},
             {"percent", "100 %%"},
             {"count", "%lld von %d"}}};
}

// A pasteboard mirror's envelope, as the bridge writes it.
template <typename T>
std::string envelope(const T& value)
{
    return JsonCoding::compact(Json{{"updatedAt", fixedDate()}, {"payload", Json(value)}});
}

std::vector<std::string> makeSeeds()
{
    using JsonCoding::compact;
    using JsonCoding::pretty;
    std::vector<std::string> seeds;
    // Adds each document in both layouts, so that byte mutations start from indented and from
    // dense text.
    const auto both = [&](const Json& json) {
        seeds.push_back(pretty(json));
        seeds.push_back(compact(json));
    };

    // State files.
    both(AppSettings{});
    both(sampleSettings());
    both(sampleSession());
    both(sampleHistory());
    // The length 10 is given because the bytes contain a zero: built from the literal alone, the
    // string would end after "book".
    both(std::vector<AuthorizedFolder>{
        AuthorizedFolder("/home/a/Docs", "Docs", std::string("book\0mark\xFF", 10), fixedDate(), fixedId(400))});
    both(samplePack());
    both(std::vector<DimmedIconRecord>{DimmedIconRecord("/a/x", fixedDate()), DimmedIconRecord("/a/caf\xE9")});
    both(std::vector<std::string>{"/a/x", "/a/caf\xE9"});

    // Commands, queued as files and inline in URLs.
    const auto commands = everyCommand();
    for (const auto& command : commands) seeds.push_back(pretty(command));
    // The positions are those of everyAction: a paste with paths, copyChecksum and quickSend. A
    // command that encode gives no URL for is left out.
    for (const std::size_t index : {4, 13, 18})
        if (const auto url = FinderCommandURLCodec::encode(commands[index])) seeds.push_back(*url);
    seeds.push_back(FinderCommandURLCodec::makeMailboxWakeURL(fixedId(1)));
    seeds.push_back(FinderCommandURLCodec::processQueueURL());

    // Pasteboard mirrors.
    seeds.push_back(envelope(sampleSession()));
    seeds.push_back(envelope(sampleSettings()));
    seeds.push_back(envelope(true));
    seeds.push_back(envelope(std::vector<PendingFinderCommand>(commands.begin(), commands.begin() + 3)));

    // The smaller forms, and a few written by hand.
    for (const auto* text : {
             "https://user@example.com:8080/a%20b/c?x=1&y&=z#frag",
             "mailto:a@b",
             "2026-12-14T08:15:32Z",
             "2024-02-29T23:59:59+05:30",
             "1970-01-01T00:00:00-00:00",
             "2262-04-11T23:47:16Z",
             "1677-09-21T00:12:44Z",
             "caf%E9.txt",
             "100%25",
             "%FF%FE",
             "%@ Objekte",
             "%1$@ %2$d %3$.2f %%",
             "%lld",
             "[]",
             "{}",
             "null",
             "0",
             "\"\"",
             "{\"a\":[1,-2,3.5e10,true,null,\"x\"]}",
             "[\"\\u0000caf%E9\"]",
             "{\"\\u0000%FF\":1}",
         })
        seeds.emplace_back(text);
    seeds.push_back(Base64::encode(std::string("book\0mark\xFF", 10)));
    // 256 arrays nested in one another and closed again, which gives the mutations a deep document
    // to start from.
    seeds.push_back(std::string(256, '[') + std::string(256, ']'));
    return seeds;
}

// Pieces the mutations put in: JSON syntax, the escaped form, numbers at and past the limits of
// the integer and floating types, and bytes that are no UTF-8.
constexpr std::array<std::string_view, 38> tokens{
    "{",
    "}",
    "[",
    "]",
    "\"",
    ":",
    ",",
    "\\",
    "\\u0000",
    "\\ud800",
    "\\uDC00",
    "%",
    "%E9",
    "%G0",
    "%00",
    "null",
    "true",
    "-",
    "0",
    "1e309",
    "-1e309",
    "-0",
    "1.5",
    "4294967296",
    "-9223372036854775809",
    "18446744073709551616",
    "1e-400",
    "\xC0\x80",
    "\xFF",
    "\xED\xA0\x80",
    "\xE2\x82",
    std::string_view("\0", 1),
    "=",
    "&",
    "?",
    "#",
    "+23:59",
    "T",
};

// An entry of a pool is at most 64 KiB, while an input may grow to 256 KiB before it is cut. With
// 512 entries, a pool therefore holds at most 32 MiB of text, and large inputs are fed once but
// not grown further.
constexpr std::size_t maximumPooledSize = 64 * 1024;
constexpr std::size_t maximumInputSize = 256 * 1024;
constexpr std::size_t maximumPoolSize = 512;

std::string typeName(const std::type_info& type)
{
    int status = 0;
    // The demangled name is allocated with malloc and belongs to the caller, so it is copied into
    // a string and then freed. On failure the pointer is null, which free accepts, and the raw
    // name is used.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name != nullptr ? name : type.name();
    std::free(name);
    return text;
}

std::string printable(std::string_view bytes, std::size_t limit)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too, so that a real one cannot be mistaken for the start of an
        // escape: the bytes a, 0x0A, backslash print as a\x0A\x5C. The limit counts bytes of the
        // input, not characters of the output.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    if (bytes.size() > limit) text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

}  // namespace

// Holds everything that changes during a run. Some decoders capture a pointer to this object, so
// it has to stay at one address; the fuzzer keeps it on the heap for that.
struct DecoderFuzzer::State {
    std::mt19937_64 random;
    // Declared before the scoped store that is built from it: members are initialised in this
    // order and destroyed in reverse.
    std::shared_ptr<FakeNamedPasteboardStore> pasteboards = std::make_shared<FakeNamedPasteboardStore>();
    ScopedPasteboardStore scopedPasteboards{pasteboards};
    std::string token;
    std::vector<Decoder> decoders;
    std::vector<std::string> seeds;
    // Per decoder, the inputs it gave a value for: its seeds first, then mutated ones.
    std::vector<std::vector<std::string>> pools;
    // How many entries at the front of each pool are seeds. keep does not overwrite those, so the
    // starting points last for the whole run.
    std::vector<std::size_t> seedCounts;
    // Advanced once per generated input. The splice in mutateBytes reads it again to find the pool
    // that the current input came from.
    std::size_t turn = 0;
    std::vector<Tally> tallies;

    explicit State(std::uint64_t seed) : random(seed) {}

    // A number from 0 to bound - 1, or 0 for a bound of 0, which avoids a division by zero and
    // draws nothing. A plain remainder gives the same result with any standard library, which the
    // standard distributions do not promise.
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(random() % bound); }

    // Puts the input where the bridge looks for it and then calls the bridge's own reader. The
    // text is set anew before each read, so one input does not depend on what an earlier read left
    // behind.
    bool fromMirror(std::string_view suffix, const std::string& text, const std::function<bool()>& read)
    {
        pasteboards->setString(SharedStateBridge::pasteboardName(suffix), text);
        return read();
    }

    // The input as the payload of an inline command URL with the right token, so that it reaches
    // the command's decoder.
    bool decodesCommandPayload(const std::string& text)
    {
        URLComponents url;
        url.scheme = QuorvexIdentifiers::urlScheme();
        url.host = std::string(FinderCommandURLCodec::commandHost);
        // The text is encoded for use in a URL, so a mutated payload still arrives whole instead
        // of breaking the query apart. The token is read when the decoder is called, so it has to
        // be set before makePools first tries the seeds.
        url.queryItems = std::vector<URLQueryItem>{
            {"id", fixedId(1).uuidString()}, {"payload", Base64::encodeURLSafe(text)}, {"token", token}};
        return decodesCommandURL(url.absoluteString());
    }

    void makeDecoders()
    {
        using namespace SharedStateBridge;
        // The position in this table is the index into pools, seedCounts and tallies. The names
        // appear in findings and are what the feed by name looks for, which takes the first match,
        // so they should stay distinct.
        decoders = {
            {"JSON document", decodesRecord<Json>},
            {"escaped string", decodesEscapedString},
            {"settings file", decodesRecord<AppSettings>},
            {"cut session file", decodesRecord<CutSession>},
            {"history file", decodesHistory},
            {"authorized folders file", decodesRecord<std::vector<AuthorizedFolder>>},
            {"monitored paths file", decodesRecord<std::vector<std::string>>},
            {"dimmed icons file", decodesDimmedIcons},
            {"queued command file", decodesRecord<PendingFinderCommand>},
            {"language pack", decodesLanguagePack},
            {"language pack text", formatsText},
            {"cut session mirror",
             [this](const std::string& text) {
                 return fromMirror(cutSessionSuffix, text, [] {
                     const auto session = readSession();
                     if (session) requireStable(*session);
                     return session.has_value();
                 });
             }},
            {"settings mirror",
             [this](const std::string& text) {
                 return fromMirror(settingsSuffix, text, [] {
                     const auto mirrored = readSettings();
                     if (mirrored) requireStable(mirrored->settings);
                     return mirrored.has_value();
                 });
             }},
            {"undo flag mirror",
             [this](const std::string& text) {
                 return fromMirror(undoFlagSuffix, text, [] { return readHasUndoableMove().has_value(); });
             }},
            {"pending commands mirror",
             [this](const std::string& text) {
                 return fromMirror(pendingCommandsSuffix, text, [] {
                     // The reader returns a list and not an optional, so an empty list counts as
                     // no value. The list is checked for stability in either case.
                     const auto commands = dequeueCommands();
                     requireStable(commands);
                     return !commands.empty();
                 });
             }},
            {"command URL", decodesCommandURL},
            {"command URL payload", [this](const std::string& text) { return decodesCommandPayload(text); }},
            {"URL", decodesURL},
            {"ISO-8601 date", decodesDate},
            {"Base64", decodesBase64},
        };
        tallies.assign(decoders.size(), Tally{});
    }

    // --- Mutations -------------------------------------------------------------------------

    std::string_view someToken() { return tokens[below(tokens.size())]; }

    void mutateBytes(std::string& input)
    {
        // The position runs from 0 to the size itself, so an insertion can land at the very end
        // and also works on empty input. Cases that need an existing byte test for empty input and
        // leave it unchanged.
        const std::size_t at = below(input.size() + 1);
        switch (below(10)) {
        case 0:
            // Flips exactly one bit of one byte.
            if (!input.empty()) input[below(input.size())] ^= static_cast<char>(1u << below(8));
            break;
        case 9:
            // A digit for a byte: dates, UUIDs and numbers keep their shape.
            if (!input.empty()) input[below(input.size())] = static_cast<char>('0' + below(10));
            break;
        case 1: input.insert(at, 1, static_cast<char>(below(256))); break;
        case 2:
        // Tokens have two of the ten cases, so they are put in twice as often as a random byte.
        case 3: input.insert(at, someToken()); break;
        case 4:
            // Takes out 1 to 16 bytes; erase stops at the end of the string when fewer remain.
            if (!input.empty()) input.erase(below(input.size()), 1 + below(16));
            break;
        case 5: {
            // A stretch repeated, up to some hundreds of times.
            if (input.empty()) break;
            const std::size_t from = below(input.size());
            const std::string piece = input.substr(from, 1 + below(64));
            // A power of two from 1 to 256. With a piece of at most 64 bytes, one repetition adds
            // no more than 16,384 bytes.
            const std::size_t times = std::size_t{1} << below(9);
            std::string repeated;
            repeated.reserve(piece.size() * times);
            for (std::size_t i = 0; i < times; ++i) repeated += piece;
            input.insert(at, repeated);
            break;
        }
        // Cuts the tail off at a random point; the new size can be 0 or the full size.
        case 6: input.resize(below(input.size() + 1)); break;
        case 7: {
            // The head of this input and the tail of another.
            const auto& pool = pools[turn % pools.size()];
            // The other input comes from the pool of the same decoder, so both halves have a
            // similar form. Either half may be empty.
            const std::string& other = pool[below(pool.size())];
            input = input.substr(0, at) + other.substr(below(other.size() + 1));
            break;
        }
        case 8: {
            // Small depths keep the document readable, those around 256 test both sides of that
            // depth, and the large ones strain code that recurses. At 30000 levels, objects add
            // 180,000 bytes, so a small input still fits under the 256 KiB limit with its closing
            // brackets.
            static constexpr std::array<std::size_t, 8> depths{1, 2, 8, 255, 256, 257, 4096, 30000};
            const std::size_t depth = depths[below(depths.size())];
            const bool inObjects = below(2) == 0;
            std::string wrapped;
            wrapped.reserve(input.size() + depth * (inObjects ? 7 : 2));
            for (std::size_t i = 0; i < depth; ++i) wrapped += inObjects ? "{\"a\":" : "[";
            // The input stays whole at the centre, so a valid JSON document is still valid JSON
            // after the wrapping, only deeper.
            wrapped += input;
            wrapped.append(depth, inObjects ? '}' : ']');
            input = std::move(wrapped);
            break;
        }
        }
    }

    Json wrongValue()
    {
        // The value is picked without looking at the one it replaces, so it can happen to be of
        // the right type. It then serves as an unusual value instead.
        switch (below(16)) {
        case 0: return "text";
        case 1: return -1;
        case 2: return 1.5;
        case 3: return std::numeric_limits<std::uint64_t>::max();
        case 4: return std::numeric_limits<std::int64_t>::min();
        case 5: return 1e300;
        case 6: return true;
        case 7: return nullptr;
        case 8: return Json::array();
        case 9: return Json::object();
        case 10: return std::string("\0%ZZ", 4);
        // The length is given because the text starts with a zero byte, and the % is followed by
        // letters that are no hexadecimal digits.
        case 11: return "9999-12-31T23:59:59Z";
        case 12: return "00000000-0000-0000-0000-000000000000";
        // A nil UUID has the right shape but no version or variant bits.
        case 13: return std::string(70000, 'x');
        // Longer than maximumPooledSize, so an input that holds it whole is fed but not pooled.
        case 14: return "caf\xE9";
        default: return Json::array({Json::object(), Json::array(), nullptr});
        }
    }

    // A value of the same type, near the edges of what it can hold.
    Json similarValue(const Json& node)
    {
        if (node.is_boolean()) return !node.get<bool>();
        if (node.is_number()) {
            // Steps over the 32-bit and 64-bit limits. The value 9007199254740993.0 is 2^53 + 1,
            // which a double cannot hold, so it becomes 9007199254740992; -1e19 lies below the
            // smallest signed 64-bit integer.
            static const std::array<Json, 12> numbers{0,
                                                      -1,
                                                      1,
                                                      2049,
                                                      std::numeric_limits<std::int32_t>::max() + 1LL,
                                                      std::numeric_limits<std::uint32_t>::max(),
                                                      std::numeric_limits<std::uint32_t>::max() + 1ULL,
                                                      std::numeric_limits<std::int64_t>::max(),
                                                      std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::uint64_t>::max(),
                                                      9007199254740993.0,
                                                      -1e19};
            return numbers[below(numbers.size())];
        }
        // Null, arrays and objects have no similar value here and get one from wrongValue.
        if (!node.is_string()) return wrongValue();
        // The dates in 2262 and 1677 are the first whole seconds outside what a signed 64-bit
        // count of nanoseconds from 1970 can hold; the seeds have the last ones inside it. Others
        // have a day that does not exist or an offset of a full day.
        static const std::array<std::string_view, 14> strings{"",
                                                              "9999-12-31T23:59:59Z",
                                                              "0000-01-01T00:00:00Z",
                                                              "2262-04-11T23:47:17Z",
                                                              "1677-09-21T00:12:43Z",
                                                              "2024-02-30T00:00:00Z",
                                                              "2026-12-14T08:15:32+24:00",
                                                              "6f9619ff-8b86-4011-b42d-000000000001",
                                                              std::string_view("\0abc", 4),
                                                              "caf\xE9",
                                                              "%",
                                                              "/",
                                                              "..",
                                                              "sha256"};
        std::string text = node.get<std::string>();
        switch (below(4)) {
        case 0: return std::string(strings[below(strings.size())]);
        case 1:
            // A digit for a character: dates and UUIDs keep their shape.
            if (!text.empty()) text[below(text.size())] = static_cast<char>('0' + below(10));
            return text;
        // Puts in one byte from 0x80 to 0xFF, which in ASCII text makes the string invalid UTF-8.
        case 2: text.insert(below(text.size() + 1), 1, static_cast<char>(0x80 + below(128))); return text;
        // A leading zero character makes ordinary text look like the escaped form of bytes, in
        // which U+0000 comes first.
        default: return std::string(1, '\0') + text;
        }
    }

    // Visits the nodes of the document in order; `visit` returns true to stop.
    template <typename Visit>
    static bool walk(Json& json, Visit&& visit)
    {
        // A parent is visited before its children. A visitor that changes a node must return true:
        // the walk then unwinds at once and does not go on through a container whose iterators may
        // no longer be valid.
        if (visit(json)) return true;
        if (json.is_structured())
            for (auto& child : json)
                if (walk(child, visit)) return true;
        return false;
    }

    // Changes one value of a document that parses: another value of its type or of another type
    // put in its place, a key taken out or an element repeated.
    bool mutateStructure(std::string& input)
    {
        Json json;
        try {
            json = JsonCoding::parse(input);
        } catch (const DecodingError&) {
            // The input is left unchanged, and the caller turns to a byte mutation instead.
            return false;
        }
        // The first walk counts the nodes and the second changes one of them, so each node is
        // equally likely. The root is always counted, so there is at least one. For {"a":[1,2]}
        // the order is object, array, 1, 2: the count is 4 and target 2 is the number 1.
        std::size_t count = 0;
        walk(json, [&](Json&) {
            ++count;
            return false;
        });
        std::size_t target = below(count);
        const std::size_t kind = below(5);
        walk(json, [&](Json& node) {
            // The test uses the value before the decrement, so the node is reached when the
            // counter is at 0, and the walk ends there.
            if (target-- != 0) return false;
            // Kind 0 puts in a value from wrongValue, while kinds 3 and 4 use similarValue. Kinds
            // 1 and 2 fall through to similarValue as well when the node is not a filled object or
            // array.
            if (kind == 1 && node.is_object() && !node.empty()) {
                auto entry = node.begin();
                std::advance(entry, static_cast<std::ptrdiff_t>(below(node.size())));
                node.erase(entry);
            } else if (kind == 2 && node.is_array() && !node.empty()) {
                // Copied first, because push_back may move the elements of the array while a
                // reference into it is still in use.
                const Json element = node[below(node.size())];
                const std::size_t times = std::size_t{1} << below(9);
                for (std::size_t i = 0; i < times; ++i) node.push_back(element);
            } else if (kind == 0) {
                node = wrongValue();
            } else {
                node = similarValue(node);
            }
            return true;
        });
        // Writing the document again loses its original spacing, so one of the two layouts is
        // drawn at random.
        input = below(2) == 0 ? JsonCoding::compact(json) : JsonCoding::pretty(json);
        return true;
    }

    // Each decoder in turn gets an input grown from its own pool (every decoder is fed every
    // input all the same), so that the ones with few seeds are reached as deeply as the others.
    std::string nextInput()
    {
        // The turn goes up before it is used and keeps its value during the mutations, so that a
        // splice finds the same pool.
        const auto& pool = pools[++turn % pools.size()];
        std::string input = pool[below(pool.size())];
        // Half of them a single mutation, so that many still decode and the next one goes deeper.
        const std::size_t mutations = below(2) == 0 ? 1 : 2 + below(3);
        // Either one mutation or 2 to 4 of them. The size is tested before each, so a single step
        // can still overshoot the limit, which the cut after the loop puts right.
        for (std::size_t i = 0; i < mutations && input.size() <= maximumInputSize; ++i) {
            // Half the steps try to change the structure first. Text that is not JSON always ends
            // up with a byte mutation, so no step is skipped.
            if (below(2) != 0 || !mutateStructure(input)) mutateBytes(input);
        }
        if (input.size() > maximumInputSize) input.resize(maximumInputSize);
        return input;
    }

    // Whether the decoder gave a value; a finding instead is added to `findings`.
    bool feed(std::size_t index, const std::string& input, std::vector<Finding>& findings)
    {
        const auto& decoder = decoders[index];
        auto& tally = tallies[index];
        const auto start = std::chrono::steady_clock::now();
        bool value = false;
        try {
            value = decoder.decode(input);
            // An input that leads to an exception counts as neither a value nor a failure, though
            // its time is still added below.
            ++(value ? tally.values : tally.failures);
        } catch (const std::exception& error) {
            // typeid on the reference gives the type that was really thrown, so the finding names
            // a RoundTripError and not just std::exception.
            findings.push_back({decoder.name, input, typeName(typeid(error)) + ": " + error.what()});
        } catch (...) {
            findings.push_back({decoder.name, input, "an exception of no standard type"});
        }
        tally.time += std::chrono::steady_clock::now() - start;
        return value;
    }

    void keep(std::size_t index, const std::string& input)
    {
        // The value is still valid; the input is merely too large to grow from.
        if (input.size() > maximumPooledSize) return;
        auto& pool = pools[index];
        // A full pool replaces a random entry after its seeds. With 20 seeds the slot is 20 +
        // below(492), so from 20 to 511. This relies on a decoder having fewer than 512 seeds, or
        // there would be no slot left to replace.
        if (pool.size() < maximumPoolSize) pool.push_back(input);
        else pool[seedCounts[index] + below(maximumPoolSize - seedCounts[index])] = input;
    }

    // Each decoder's pool starts with the seeds it takes (all of them when it takes none).
    void makePools()
    {
        pools.assign(decoders.size(), {});
        for (std::size_t index = 0; index < decoders.size(); ++index) {
            for (const auto& seed : seeds) {
                try {
                    // The decoder is called directly and not through feed, so trying the seeds
                    // leaves the tallies at zero.
                    if (decoders[index].decode(seed)) pools[index].push_back(seed);
                } catch (const std::exception&) {
                    // A seed's findings are the seed test's to report; here it only stays out.
                }
            }
            // nextInput draws from the pool without a test for emptiness, so a decoder that takes
            // no seed gets all of them to start from. The count is recorded after this, so that
            // they are protected too.
            if (pools[index].empty()) pools[index] = seeds;
            seedCounts.push_back(pools[index].size());
        }
    }
};

DecoderFuzzer::DecoderFuzzer(std::uint64_t seed) : state_(std::make_unique<State>(seed))
{
    // The token has to be there before makePools, since the command URL payload decoder needs it
    // to get its seeds through. Without one the constructor throws, so a fuzzer that exists has
    // its token.
    const auto token = FinderCommandURLCodec::channelToken();
    if (!token) throw std::runtime_error("no command URL token can be had in the runtime folder");
    state_->token = *token;
    state_->makeDecoders();
    state_->seeds = makeSeeds();
    state_->makePools();
}

// Defined here because destroying the unique_ptr needs the full definition of State.
DecoderFuzzer::~DecoderFuzzer() = default;

const std::vector<DecoderFuzzer::Decoder>& DecoderFuzzer::decoders() const { return state_->decoders; }
const std::vector<std::string>& DecoderFuzzer::seeds() const { return state_->seeds; }
const std::vector<DecoderFuzzer::Tally>& DecoderFuzzer::tallies() const { return state_->tallies; }

std::string DecoderFuzzer::nextInput() { return state_->nextInput(); }

// All decoders get the input, even after one of them has a finding, so one call can return several
// findings in the order of the table. Only a decoder that got a value keeps the input in its own
// pool.
std::vector<DecoderFuzzer::Finding> DecoderFuzzer::feed(const std::string& input)
{
    std::vector<Finding> findings;
    for (std::size_t index = 0; index < state_->decoders.size(); ++index)
        if (state_->feed(index, input, findings)) state_->keep(index, input);
    return findings;
}

// For trying one decoder alone. It updates the tally of that decoder but not its pool, so it does
// not affect what nextInput draws later. An unknown name throws instead of looking like a run
// without findings.
std::vector<DecoderFuzzer::Finding> DecoderFuzzer::feed(const std::string& decoderName, const std::string& input)
{
    std::vector<Finding> findings;
    for (std::size_t index = 0; index < state_->decoders.size(); ++index) {
        if (state_->decoders[index].name != decoderName) continue;
        state_->feed(index, input, findings);
        return findings;
    }
    throw std::invalid_argument("no decoder named " + decoderName);
}

std::vector<DecoderFuzzer::Finding> DecoderFuzzer::run(std::size_t count,
                                                       const std::function<void(const std::string&)>& beforeFeed)
{
    // Stops at the first input with findings and returns those from every decoder for that input.
    // Pools and random state carry on, so a second call continues the sequence and does not start
    // it over.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string input = nextInput();
        // Called before any decoder sees the input, so that a caller can record it even if
        // decoding then ends the process.
        if (beforeFeed) beforeFeed(input);
        if (auto findings = feed(input); !findings.empty()) return findings;
    }
    return {};
}

std::string DecoderFuzzer::describe(const std::vector<Finding>& findings)
{
    std::string text;
    // Shows at most 600 bytes of each input; the full bytes remain in the finding itself. Without
    // findings the text is empty.
    for (const auto& finding : findings)
        text += finding.decoder + ": " + finding.what + "\n  input: " + printable(finding.input, 600) + "\n";
    return text;
}

}  // namespace quorvex::testing
