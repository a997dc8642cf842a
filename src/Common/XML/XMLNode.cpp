/*
 * Wraps pugixml nodes of a shared document and reads values from them. It offers a
 * letter-case-blind lookup of a direct child element's text, the joined text of a subtree and a
 * leading-number parse. Moving to a sibling goes through XMLNodeEnumerator::wrap, so the sibling
 * gets whatever wrapper class is registered for the node type. A wrapper built without a document
 * keeps an empty node, so every query on it answers nil.
 */
#include "Common/XML/XMLNode.h"

#include <strings.h>

#include <charconv>
#include <cmath>

#include "Common/XML/XMLNodeEnumerator.h"

namespace vistel {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    // The length test comes first, so strncasecmp compares exactly a.size() bytes of two views
    // that need not end in NUL. For example "Width" matches "WIDTH", but "Width" never matches
    // "Widths".
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void appendText(pugi::xml_node node, std::string& out)
{
    for (pugi::xml_node child : node.children()) {
        // Only text, CDATA and element children add to the result, and elements are walked depth
        // first. Comments and processing instructions are passed over, so
        // "<a>1<!--x-->2<b>3</b></a>" yields "123".
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
        else if (child.type() == pugi::node_element)
            appendText(child, out);
    }
}

} // namespace

std::string xmlStringValue(pugi::xml_node node)
{
    // A text or CDATA node is its own value. Any other node gathers the text of everything below
    // it.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return node.value();
    std::string out;
    appendText(node, out);
    return out;
}

std::optional<double> leadingNumber(std::string_view text)
{
    std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos)
        return std::nullopt;
    // std::from_chars rejects a leading '+', so it is stepped over here. Parsing stops at the
    // first character that cannot continue the number, so " +7.5in" gives 7.5.
    if (text[start] == '+')
        ++start;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // std::from_chars accepts "inf" and "nan", and isfinite turns those into nil like any other
    // non-number.
    if (error != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

XMLNode::XMLNode(XMLDocumentPtr document, pugi::xml_node node)
    : document_(std::move(document))
    , node_(document_ ? node : pugi::xml_node())
{
}

Ref<XMLNode> XMLNode::create(XMLDocumentPtr document, pugi::xml_node node)
{
    return Ref<XMLNode>::adopt(new XMLNode(std::move(document), node));
}

std::optional<std::string> XMLNode::getParameterByName(std::string_view name) const
{
    if (!node_ || name.empty())
        return std::nullopt;
    for (pugi::xml_node child : node_.children()) {
        if (child.type() == pugi::node_element && equalIgnoringCase(child.name(), name))
            return xmlStringValue(child);
    }
    return std::nullopt;
}

Ref<XMLNode> XMLNode::getNextXMLNode(int nodeType) const
{
    // The defaults type is a single entry, so it never steps to a sibling.
    if (!node_ || nodeType == XMLNodeType::Defaults)
        return nullptr;
    const pugi::xml_node next = node_.next_sibling();
    if (!next)
        return nullptr;
    // The sibling is whatever node comes next. It is not checked against the node type's query.
    return XMLNodeEnumerator::wrap(document_, next, nodeType);
}

} // namespace vistel
