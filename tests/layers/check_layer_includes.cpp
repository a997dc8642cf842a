// The layer check: every #include of the program's own sources keeps the layer order of the
// table "Layers and targets" in docs/ARCHITECTURE.md.
//
//   check_layer_includes <source root> <include root>...
//
// Each table row names a layer and its folders (the "folder" column: paths in backquotes; a
// name without a slash is a sibling of the path before it in the cell). A file belongs to the
// row with the most specific folder holding it; a row may include the files of its own and
// earlier rows only. An include is looked up beside the including file, then in each include
// root (as the compiler does); one found nowhere (a system or generated header) is not
// judged. Every source file below src/ must lie in some row's folder, and no folder may be
// named by two rows.
//
// Below the table, the list after "Exceptions to the layer order:" names the includes that
// break the order for now, one a line: "- `file` includes `header`: reason" (or "- none").
// They are accepted; an exception that no longer occurs fails the check too, so that its line
// goes when the move that mends it lands.
//
// Prints one "file:line: ..." line per finding and exits 1 when there is any, 2 when the
// document cannot be read.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDocument = "docs/ARCHITECTURE.md";
constexpr const char* kExceptionsHeading = "Exceptions to the layer order:";
// The folders whose files are judged (tests, benchmarks and tools may include anything).
const std::vector<std::string> kJudgedFolders = {"src", "plugins", "LibZovTranslator", "LibVorm"};

struct Folder {
    std::string path; // relative to the source root, no trailing slash
    std::size_t row;
};

struct Table {
    std::vector<std::string> layers; // row names, in order
    std::vector<Folder> folders;
    std::set<std::pair<std::string, std::string>> exceptions; // (file, include as written)
    std::map<std::pair<std::string, std::string>, int> exceptionLines;
};

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> cells(const std::string& row)
{
    std::vector<std::string> result;
    std::string cell;
    for (std::size_t i = 1; i < row.size(); ++i) { // past the leading '|'
        if (row[i] == '|') {
            result.push_back(trimmed(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return result;
}

std::vector<std::string> quoted(const std::string& text)
{
    std::vector<std::string> result;
    static const std::regex code("`([^`]*)`");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator(); ++it)
        result.push_back((*it)[1]);
    return result;
}

std::string withoutTrailingSlash(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// Reads the table and the exceptions; complaints go to `problems` as "file:line: text".
std::optional<Table> readTable(const fs::path& root, std::vector<std::string>& problems)
{
    std::ifstream in(root / kDocument);
    if (!in)
        return std::nullopt;
    Table table;
    std::string line;
    int number = 0;
    bool inSection = false, inTable = false, inExceptions = false;
    std::size_t folderColumn = 0;
    std::map<std::string, int> namedAt;
    auto complain = [&](const std::string& text) { problems.push_back(std::string(kDocument) + ":" + std::to_string(number) + ": " + text); };
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## Layers and targets";
            inTable = inExceptions = false;
            continue;
        }
        if (!inSection)
            continue;
        if (line.rfind("| layer |", 0) == 0) {
            const std::vector<std::string> header = cells(line);
            folderColumn = std::size_t(std::find(header.begin(), header.end(), "folder") - header.begin());
            inTable = true;
            continue;
        }
        if (inTable && line.rfind("|", 0) != 0)
            inTable = false;
        if (inTable) {
            if (line.rfind("|---", 0) == 0)
                continue;
            const std::vector<std::string> row = cells(line);
            if (row.size() <= folderColumn) {
                complain("a row of the layer table without a folder column");
                continue;
            }
            const std::size_t index = table.layers.size();
            table.layers.push_back(row[0]);
            std::string previous;
            for (const std::string& name : quoted(row[folderColumn])) {
                std::string path = withoutTrailingSlash(name);
                if (path.find('/') == std::string::npos && !previous.empty())
                    path = fs::path(previous).parent_path().generic_string() + "/" + path;
                previous = path;
                if (const auto earlier = namedAt.find(path); earlier != namedAt.end())
                    complain("the folder " + path + " is named by two rows (also line " + std::to_string(earlier->second) + ")");
                namedAt[path] = number;
                table.folders.push_back({path, index});
            }
            continue;
        }
        if (trimmed(line) == kExceptionsHeading) {
            inExceptions = true;
            continue;
        }
        if (inExceptions) {
            if (line.rfind("- ", 0) != 0) {
                if (!trimmed(line).empty())
                    inExceptions = false;
                continue;
            }
            if (trimmed(line) == "- none")
                continue;
            static const std::regex exception("^- `([^`]+)` includes `([^`]+)`: .+$");
            std::smatch match;
            if (!std::regex_match(line, match, exception)) {
                complain("an exception not of the form \"- `file` includes `header`: reason\"");
                continue;
            }
            table.exceptions.insert({match[1], match[2]});
            table.exceptionLines[{match[1], match[2]}] = number;
        }
    }
    if (table.folders.empty())
        problems.push_back(std::string(kDocument) + ": no layer table under \"## Layers and targets\"");
    return table;
}

// The row of the most specific folder holding `path`; none when no folder holds it.
std::optional<std::size_t> rowOf(const Table& table, const std::string& path)
{
    std::optional<std::size_t> row;
    std::size_t longest = 0;
    for (const Folder& folder : table.folders) {
        const bool inside = path.size() > folder.path.size() && path.compare(0, folder.path.size(), folder.path) == 0
                            && path[folder.path.size()] == '/';
        if (inside && folder.path.size() > longest) {
            longest = folder.path.size();
            row = folder.row;
        }
    }
    return row;
}

bool isSource(const fs::path& path)
{
    static const std::set<std::string> extensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"};
    return extensions.count(path.extension().string()) > 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: check_layer_includes <source root> <include root>...\n";
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    std::vector<fs::path> includeRoots;
    for (int i = 2; i < argc; ++i)
        includeRoots.push_back(root / argv[i]);

    std::vector<std::string> problems;
    const std::optional<Table> table = readTable(root, problems);
    if (!table) {
        std::cerr << (root / kDocument).string() << ": cannot be read\n";
        return 2;
    }

    static const std::regex includeLine(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    std::set<std::pair<std::string, std::string>> seenExceptions;
    std::size_t files = 0, includes = 0;
    for (const std::string& top : kJudgedFolders) {
        if (!fs::is_directory(root / top))
            continue;
        std::vector<fs::path> paths;
        for (const auto& entry : fs::recursive_directory_iterator(root / top))
            if (entry.is_regular_file() && isSource(entry.path()))
                paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
        for (const fs::path& path : paths) {
            const std::string file = path.lexically_relative(root).generic_string();
            const std::optional<std::size_t> row = rowOf(*table, file);
            if (!row) {
                if (top == "src")
                    problems.push_back(file + ":1: in no folder of the layer table of " + kDocument);
                continue;
            }
            ++files;
            std::ifstream in(path);
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                std::smatch match;
                if (line.find("include") == std::string::npos || !std::regex_search(line, match, includeLine))
                    continue;
                const std::string written = match[1];
                std::optional<std::string> target;
                std::vector<fs::path> candidates {path.parent_path() / written};
                for (const fs::path& includeRoot : includeRoots)
                    candidates.push_back(includeRoot / written);
                for (const fs::path& candidate : candidates)
                    if (fs::is_regular_file(candidate)) {
                        target = fs::weakly_canonical(candidate).lexically_relative(root).generic_string();
                        break;
                    }
                if (!target)
                    continue;
                ++includes;
                const std::optional<std::size_t> targetRow = rowOf(*table, *target);
                if (!targetRow || *targetRow <= *row)
                    continue;
                if (table->exceptions.count({file, written})) {
                    seenExceptions.insert({file, written});
                    continue;
                }
                problems.push_back(file + ":" + std::to_string(number) + ": includes \"" + written + "\" of the layer \""
                                   + table->layers[*targetRow] + "\", listed after its own layer \"" + table->layers[*row]
                                   + "\" in " + kDocument + " (a layer may use only the layers listed before it)");
            }
        }
    }
    for (const auto& exception : table->exceptions)
        if (!seenExceptions.count(exception))
            problems.push_back(std::string(kDocument) + ":" + std::to_string(table->exceptionLines.at(exception))
                               + ": the exception \"" + exception.first + " includes " + exception.second
                               + "\" no longer occurs: remove its line");

    for (const std::string& problem : problems)
        std::cout << problem << "\n";
    std::cout << files << " files, " << includes << " includes of our own headers, " << table->layers.size() << " layers: "
              << (problems.empty() ? "the layer order holds" : std::to_string(problems.size()) + " findings") << "\n";
    return problems.empty() ? 0 : 1;
}
