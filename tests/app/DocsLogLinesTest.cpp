// The log lines our docs quote are seen at the level the docs give them. A page that names a
// line the log says gives its level in the sentence that quotes it ("a warning, level 4",
// "(level 7)", "(info, level 6)"); a line quoted without one is an error, seen at the default
// level 3 (docs/program.md, "The log"). Each quoted text is matched against the program's own
// log calls, whose level is what the program logs it at.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::string kTop = std::string(TAVELIN_TEST_DATA_DIR) + "/../..";

// A hole: what a placeholder of the docs ("<n>", "...") or a computed part of a log call
// stands for, any text.
constexpr char kHole = '\x01';

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream whole;
    whole << in.rdbuf();
    return whole.str();
}

std::size_t plainLength(const std::string& pattern) {
    return pattern.size() - static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), kHole));
}

int lineOf(const std::string& text, std::size_t at) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// ---- the program's log calls ----------------------------------------------------------------

struct LogCall {
    std::string where;     // file:line
    std::string pattern;   // its text, a hole for every part that is not a literal
    std::set<int> levels;  // the levels it names; empty when the level is computed elsewhere
};

// The argument text of the call whose '(' is at `open`; empty when unbalanced.
std::string argumentsAt(const std::string& source, std::size_t open) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = open; i < source.size(); ++i) {
        const char c = source[i];
        if (quote != 0) {
            if (c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return source.substr(open + 1, i - open - 1);
        }
    }
    return std::string();
}

// `text` split at `separator` where it stands outside literals and brackets.
std::vector<std::string> splitTopLevel(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            parts.back() += c;
            if (c == '\\' && i + 1 < text.size()) {
                parts.back() += text[++i];
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == separator && depth == 0) {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    return parts;
}

std::string unescaped(const std::string& literal) {
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\' || i + 1 == literal.size()) {
            out += literal[i];
            continue;
        }
        const char next = literal[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return out;
}

// The literal of a term that is one (or several side by side, or one in std::string(...)).
bool literalOf(const std::string& term, std::string& text) {
    static const std::regex literals(R"re(^\s*(?:std::string\(\s*)?((?:"(?:[^"\\]|\\.)*"\s*)+)\)?\s*$)re");
    static const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    std::smatch match;
    if (!std::regex_match(term, match, literals)) return false;
    const std::string all = match[1];
    for (std::sregex_iterator it(all.begin(), all.end(), literal), end; it != end; ++it) {
        text += unescaped((*it)[1]);
    }
    return true;
}

std::string trimmed(const std::string& text) {
    const std::size_t from = text.find_first_not_of(" \n\t");
    const std::size_t to = text.find_last_not_of(" \n\t");
    return from == std::string::npos ? std::string() : text.substr(from, to - from + 1);
}

// The patterns a text expression gives: a hole for every part that is no literal, and each
// branch of a choice (`done ? "A" : "B"`) a pattern of its own.
std::vector<std::string> patternsOf(const std::string& expression) {
    const std::string text = trimmed(expression);
    const std::vector<std::string> choice = splitTopLevel(text, '?');
    if (choice.size() == 2) {
        // The branches part at the first ':' that is not half of "::".
        const std::string& branches = choice[1];
        std::vector<std::string> parts = splitTopLevel(branches, ':');
        std::vector<std::string> joined;
        for (const std::string& part : parts) {
            if (!joined.empty() && (joined.back().empty() || part.empty() || joined.back().back() == ':')) {
                joined.back() += ":" + part;
            } else {
                joined.push_back(part);
            }
        }
        if (joined.size() == 2) {
            std::vector<std::string> both = patternsOf(joined[0]);
            for (const std::string& other : patternsOf(joined[1])) both.push_back(other);
            return both;
        }
        return {std::string(1, kHole)};
    }
    std::vector<std::string> patterns{std::string()};
    for (const std::string& raw : splitTopLevel(text, '+')) {
        const std::string term = trimmed(raw);
        std::vector<std::string> alternatives;
        std::string literal;
        if (literalOf(term, literal)) {
            alternatives.push_back(literal);
        } else if (term.size() > 1 && term.front() == '(' && term.back() == ')' &&
                   argumentsAt(term, 0).size() == term.size() - 2) {
            alternatives = patternsOf(term.substr(1, term.size() - 2));
        } else {
            alternatives.push_back(std::string(1, kHole));
        }
        std::vector<std::string> longer;
        for (const std::string& head : patterns) {
            for (const std::string& tail : alternatives) longer.push_back(head + tail);
        }
        patterns.swap(longer);
    }
    return patterns;
}

int levelNamed(const std::string& word) {
    static const std::map<std::string, int> levels = {
        {"ERROR", 3}, {"WARNING", 4}, {"NOTICE", 5}, {"INFO", 6}, {"DEBUG", 7}};
    const auto found = levels.find(word);
    return found == levels.end() ? 0 : found->second;
}

std::vector<LogCall> programLogCalls() {
    static const std::regex call(R"((?:GLOBAL::|LoadLog::|[^\w:])(log|logShown|line)\()");
    static const std::regex levelWord(R"(\b(ERROR|WARNING|NOTICE|INFO|DEBUG)\b)");
    std::vector<LogCall> calls;
    for (const char* folder : {"app", "core", "settings", "modes", "llrp", "dm", "webserver", "web", "cloud", "outputs",
                               "manager"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kTop + "/" + folder)) {
            const std::string path = entry.path().string();
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
            const std::string source = readFile(path);
            for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
                const std::string name = (*it)[1];
                if (name == "line" && it->str().rfind("LoadLog::", 0) != 0) continue;
                const std::size_t open = static_cast<std::size_t>(it->position() + it->length() - 1);
                const std::vector<std::string> arguments = splitTopLevel(argumentsAt(source, open), ',');
                if (arguments.size() < 2) continue;
                LogCall found;
                const std::string& level = arguments.back();
                for (std::sregex_iterator w(level.begin(), level.end(), levelWord); w != end; ++w) {
                    found.levels.insert(levelNamed((*w)[1]));
                }
                found.where = path.substr(kTop.size() + 1) + ":" + std::to_string(lineOf(source, open));
                for (const std::string& pattern : patternsOf(arguments.front())) {
                    // A text nearly all computed tells nothing of the lines it gives.
                    if (plainLength(pattern) < 8) continue;
                    found.pattern = pattern;
                    calls.push_back(found);
                }
            }
        }
    }
    return calls;
}

// ---- matching a quote with a call -------------------------------------------------------------

// A computed part of a call stands for a value (a count, a name, a reason given in brackets):
// it takes at most this many blanks of a quote's plain text, never a phrase of its own.
constexpr int kBlanksOfAValue = 2;

// How many plain characters of the quote stand against plain characters of the call, at
// most, in a text both fit: a hole of the quote takes any run of the call, a hole of the call
// a value of the quote. -1 when no such text fits both.
int sharedCharacters(const std::string& quote, const std::string& call) {
    const std::size_t n = quote.size(), m = call.size();
    constexpr int kStates = kBlanksOfAValue + 1;  // blanks taken by the call's hole at j so far
    std::vector<int> best((n + 1) * (m + 1) * kStates, -1);
    const auto at = [&](std::size_t i, std::size_t j, int k) -> int& { return best[(i * (m + 1) + j) * kStates + k]; };
    for (int k = 0; k < kStates; ++k) at(n, m, k) = 0;
    for (std::size_t i = n + 1; i-- > 0;) {
        for (std::size_t j = m + 1; j-- > 0;) {
            for (int k = kStates; k-- > 0;) {
                if (i == n && j == m) continue;
                int value = -1;
                const bool holeQ = i < n && quote[i] == kHole;
                const bool holeC = j < m && call[j] == kHole;
                if (holeQ) {
                    value = std::max(value, at(i + 1, j, k));
                    if (j < m) value = std::max(value, at(i, j + 1, 0));
                }
                if (holeC) {
                    value = std::max(value, at(i, j + 1, 0));
                    if (i < n && !holeQ) {
                        const int blanks = k + (quote[i] == ' ' ? 1 : 0);
                        if (blanks < kStates) value = std::max(value, at(i + 1, j, blanks));
                    }
                }
                if (!holeQ && !holeC && i < n && j < m && quote[i] == call[j] && at(i + 1, j + 1, 0) >= 0) {
                    value = std::max(value, at(i + 1, j + 1, 0) + 1);
                }
                at(i, j, k) = value;
            }
        }
    }
    return at(0, 0, 0);
}

// A quote names a call's line when a text fits both and much of the quote's plain text
// stands against the call's own.
bool quotes(const std::string& quote, const LogCall& call) {
    // Most calls share no word with the quote at all.
    const auto sharesARun = [](const std::string& from, const std::string& in) {
        std::string run;
        for (const char c : from + kHole) {
            if (c != kHole) {
                run += c;
                continue;
            }
            if (run.size() >= 6 && in.find(run) != std::string::npos) return true;
            run.clear();
        }
        return false;
    };
    if (!sharesARun(call.pattern, quote) && !sharesARun(quote, call.pattern)) return false;
    const int shared = sharedCharacters(quote, call.pattern);
    return shared >= 10 && shared * 10 >= static_cast<int>(plainLength(quote)) * 4;
}

// ---- the docs' quotes and the levels they give -----------------------------------------------

struct Quote {
    std::string page;
    std::string where;  // page:line
    std::string text;   // as the page writes it, on one line
    std::string pattern;
    int level = 0;      // as its sentence gives it; 0 when it gives none
    std::string why;    // where the page gives it
};

// The quote's text as a pattern: "<n>", "...", and the counts N and M are holes.
std::string quotePattern(const std::string& text) {
    static const std::regex placeholder(R"(<[^<>]*>|\.\.\.|\b[NM]\b)");
    return std::regex_replace(text, placeholder, std::string(1, kHole));
}

int levelOfMention(const std::string& word) {
    static const std::map<std::string, int> words = {
        {"error", 3}, {"errors", 3}, {"warning", 4}, {"warnings", 4}, {"notice", 5},
        {"notices", 5}, {"info", 6},  {"debug", 7},
    };
    if (word.rfind("level", 0) == 0) return word.back() - '0';
    const auto found = words.find(word);
    return found == words.end() ? 0 : found->second;
}

// The quotes of a paragraph with the level each is given: that of the nearest mention of a
// level in its sentence (the one after it on a tie), an error where the sentence has none.
void paragraphQuotes(const std::string& page, const std::string& text, std::size_t offset, std::vector<Quote>& out) {
    // Quotes and code spans are masked, so that neither their words nor their full stops count.
    std::string masked = text;
    struct Span {
        std::size_t from, to;
        bool code;
    };
    std::vector<Span> spans;
    for (std::size_t i = 0; i < masked.size(); ++i) {
        if (masked[i] != '`' && masked[i] != '"') continue;
        const std::size_t close = masked.find(masked[i], i + 1);
        if (close == std::string::npos) break;
        spans.push_back({i, close, masked[i] == '`'});
        std::fill(masked.begin() + static_cast<std::ptrdiff_t>(i) + 1, masked.begin() + static_cast<std::ptrdiff_t>(close), '_');
        i = close;
    }
    static const std::regex sentenceEnd(R"([.!?](\s+|$))");
    static const std::regex mention(R"(\b(level [3-7]|errors?|warnings?|notices?|info|debug)\b)", std::regex::icase);
    std::vector<std::size_t> ends;
    for (std::sregex_iterator it(masked.begin(), masked.end(), sentenceEnd), end; it != end; ++it) {
        ends.push_back(static_cast<std::size_t>(it->position()));
    }
    ends.push_back(masked.size());
    for (const Span& span : spans) {
        std::string quoted = text.substr(span.from + 1, span.to - span.from - 1);
        std::replace(quoted.begin(), quoted.end(), '\n', ' ');
        quoted = std::regex_replace(quoted, std::regex(" +"), " ");
        Quote quote;
        quote.page = page;
        quote.where = page + ":" + std::to_string(lineOf(text, span.from) + static_cast<int>(offset));
        quote.text = quoted;
        // A line shown as it is written on standard error carries its level: "TN: warning: ...".
        static const std::regex shownLevel(R"(^TN: (error|warning|notice|info|debug): (.*)$)");
        std::smatch shown;
        if (std::regex_match(quoted, shown, shownLevel)) {
            quote.level = levelOfMention(shown[1]);
            quote.why = "its own prefix";
            quote.text = shown[2];
            quote.pattern = quotePattern(quote.text);
            out.push_back(quote);
            continue;
        }
        if (span.code) continue;
        quote.pattern = quotePattern(quoted);
        const auto sentenceTo = *std::lower_bound(ends.begin(), ends.end(), span.to);
        const auto before = std::lower_bound(ends.begin(), ends.end(), span.from);
        const std::size_t sentenceFrom = before == ends.begin() ? 0 : *(before - 1) + 1;
        std::size_t nearest = std::string::npos;
        for (std::sregex_iterator it(masked.begin() + static_cast<std::ptrdiff_t>(sentenceFrom),
                                     masked.begin() + static_cast<std::ptrdiff_t>(sentenceTo), mention),
             end;
             it != end; ++it) {
            const std::size_t at = sentenceFrom + static_cast<std::size_t>(it->position());
            const std::size_t distance = at > span.to ? at - span.to : span.from - (at + static_cast<std::size_t>(it->length()));
            if (distance <= nearest) {
                std::string word = it->str();
                std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
                if (distance < nearest || at > span.to) {
                    nearest = distance;
                    quote.level = levelOfMention(word);
                    quote.why = "\"" + it->str() + "\" in its sentence";
                }
            }
        }
        out.push_back(quote);
    }
}

std::vector<Quote> docsQuotes() {
    std::vector<std::string> pages{kTop + "/README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(kTop + "/docs")) {
        if (entry.path().extension() == ".md") pages.push_back(entry.path().string());
    }
    std::sort(pages.begin(), pages.end());
    std::vector<Quote> quotes;
    for (const std::string& path : pages) {
        const std::string page = path.substr(kTop.size() + 1);
        std::istringstream lines(readFile(path));
        std::string line, paragraph;
        std::size_t firstLine = 0, number = 0;
        bool inBlock = false;
        const auto flush = [&] {
            if (!paragraph.empty()) paragraphQuotes(page, paragraph, firstLine - 1, quotes);
            paragraph.clear();
        };
        while (std::getline(lines, line)) {
            ++number;
            if (line.rfind("```", 0) == 0) {
                inBlock = !inBlock;
                flush();
                continue;
            }
            // A code block shows what a terminal does; a table row or a list item is a sentence
            // of its own.
            if (inBlock || line.empty() || line[0] == '|' || line.rfind("- ", 0) == 0 || line.rfind("#", 0) == 0) {
                flush();
                if (inBlock || line.empty() || line.rfind("#", 0) == 0) continue;
            }
            if (paragraph.empty()) firstLine = number;
            paragraph += line + "\n";
        }
        flush();
    }
    return quotes;
}

const char* levelName(int level) {
    static const char* const names[] = {"error", "warning", "notice", "info", "debug"};
    return level >= 3 && level <= 7 ? names[level - 3] : "?";
}

struct Found {
    Quote quote;
    std::vector<const LogCall*> calls;
};

// A quote whose sentence gives no level takes the level its page gives the same text
// elsewhere, else the page's own ("The log lines this page quotes are warnings"), else error.
void levelsGivenElsewhere(std::vector<Quote>& quotes) {
    static const std::regex pageLevel(R"(The log lines this page quotes are (errors|warnings|notices))");
    std::map<std::string, std::pair<int, std::string>> pageDefault;
    std::map<std::pair<std::string, std::string>, const Quote*> explicitly;
    for (const Quote& quote : quotes) {
        if (quote.level != 0) explicitly.emplace(std::make_pair(quote.page, quote.text), &quote);
        if (pageDefault.count(quote.page) != 0) continue;
        std::smatch match;
        const std::string text = readFile(kTop + "/" + quote.page);
        if (std::regex_search(text, match, pageLevel)) {
            pageDefault[quote.page] = {levelOfMention(match[1]), "its page: \"" + match.str() + "\""};
        } else {
            pageDefault[quote.page] = {3, "no level in its sentence"};
        }
    }
    for (Quote& quote : quotes) {
        if (quote.level != 0) continue;
        const auto given = explicitly.find({quote.page, quote.text});
        if (given != explicitly.end()) {
            quote.level = given->second->level;
            quote.why = "as at " + given->second->where;
        } else {
            std::tie(quote.level, quote.why) = pageDefault[quote.page];
        }
    }
}

std::vector<Found> quotedLogLines(const std::vector<LogCall>& calls) {
    std::vector<Found> found;
    std::vector<Quote> all = docsQuotes();
    levelsGivenElsewhere(all);
    for (const Quote& quote : all) {
        Found f{quote, {}};
        for (const LogCall& call : calls) {
            if (quotes(quote.pattern, call)) f.calls.push_back(&call);
        }
        if (!f.calls.empty()) found.push_back(std::move(f));
    }
    return found;
}

TEST(DocsLogLines, EveryQuotedLineIsLoggedAtTheLevelItsPageGives) {
    const std::vector<LogCall> calls = programLogCalls();
    const std::vector<Found> found = quotedLogLines(calls);
    std::vector<std::string> texts;
    for (const Found& f : found) {
        texts.push_back(f.quote.text);
        for (const LogCall* call : f.calls) {
            if (call->levels.empty() || call->levels.count(f.quote.level) != 0) continue;
            std::string logged;
            for (const int level : call->levels) logged += std::string(logged.empty() ? "" : " or ") + levelName(level);
            ADD_FAILURE() << f.quote.where << " quotes \"" << f.quote.text << "\" as " << levelName(f.quote.level)
                          << " (" << f.quote.why << "); " << call->where << " logs it as " << logged;
        }
    }
    // The reading above finds what the pages quote: lines of each kind are among them.
    for (const char* known : {"Reader manager stopped", "PEAK: skipping reads", "MQTT: Reboot",
                              "LLRP connection failed: <reason>", "New configuration dropped: the program is stopping",
                              "config file .../TavelinConfig.xml failed to load; kept as .../TavelinConfig.xml.rejected"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), known), texts.end()) << known;
    }
}

}  // namespace
