/*
 * Rebuilds readable phrases from the printed text of a predicate instead of walking its structure.
 * The text is cut at the logical operators, and a piece must then yield an attribute, an operator
 * and a quoted value; pieces that lack one of these are dropped. The words come from the tables in
 * CriteriaOptions, so recognition depends on those tables matching the printed format.
 */
#include "search/CriteriaPhrases.hpp"

#include <algorithm>

#include "search/CriteriaOptions.hpp"

namespace sumwise {

namespace {

// Gives one part more than there are separators, with empty parts kept, so the result has at least
// one element. The separator must not be empty, or the search would stay at the same position
// forever.
std::vector<std::string> splitAt(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        std::size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            parts.push_back(text.substr(from));
            return parts;
        }
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next token
            // is collected.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// Looks for the value inside the table entries, not the other way round: "audio" is found in
// "public.audio". The empty value is refused first because it would match the first entry.
std::optional<std::string> kindWordFor(const std::string& value,
                                       const std::vector<std::pair<FileCriteriaTypeOption, std::vector<std::string>>>& table) {
    if (value.empty()) return std::nullopt;
    for (const auto& [kind, entries] : table) {
        for (const auto& entry : entries) {
            if (entry.find(value) == std::string::npos) continue;
            auto word = lookup(kindPhraseWords(), kind);
            return word ? *word : value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> criteriaPhrases(const outside::metadata::Predicate& predicate) {
    const std::string format = predicate.predicateFormat();
    std::vector<std::string> pieces;
    // The whole text is split anew for each operator, so one comparison can turn up in several
    // pieces. With two comparisons joined by AND, the OR split yields the first one and the AND
    // split yields both; the check at the end drops the repeat.
    for (const char* separator : {"OR", "AND", "NOT"}) {
        for (auto& piece : splitAt(format, separator)) pieces.push_back(std::move(piece));
    }

    std::vector<std::string> phrases;
    for (const auto& piece : pieces) {
        auto quoted = splitAt(piece, "\"");
        if (quoted.size() < 2) continue;
        std::string value = quoted[1];
        auto words = tokens(quoted[0]);
        if (words.size() < 2) continue;
        const std::string& tokenA = words[0];
        const std::string& tokenB = words[1];

        std::optional<std::string> attributeWord;
        for (const auto& [word, attributes] : attributePhraseWords()) {
            for (const auto& attribute : attributes) {
                // A substring test still matches when a parenthesis is attached to the token.
                if (tokenA.find(attribute) != std::string::npos) {
                    attributeWord = word;
                    break;
                }
            }
            if (attributeWord) break;
        }
        if (!attributeWord) continue;

        std::optional<std::string> operatorWord;
        // The name operators are tried first, so "==" reads as "matches" whatever the attribute
        // is, and the size table supplies ">=" and "<=".
        for (const auto& [option, keyword] : nameOperatorKeywords()) {
            if (tokenB.find(keyword) != std::string::npos) {
                operatorWord = lookup(namePhraseWords(), option);
                break;
            }
        }
        if (!operatorWord) {
            for (const auto& [option, keyword] : sizeComparisonTitles()) {
                if (tokenB.find(keyword) != std::string::npos) {
                    operatorWord = keyword;
                    break;
                }
            }
        }
        if (!operatorWord) continue;

        // Identifiers go before extensions, which affects the word: "pdf" is found in
        // "com.adobe.pdf" and stays "pdf", whereas the extension table would reach the document
        // row first.
        if (auto word = kindWordFor(value, kindIdentifierTable())) value = *word;
        else if (auto word2 = kindWordFor(value, kindExtensionTable())) value = *word2;

        std::string phrase = *attributeWord + " " + *operatorWord + " " + value;
        if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end()) phrases.push_back(std::move(phrase));
    }
    return phrases;
}

}  // namespace sumwise
