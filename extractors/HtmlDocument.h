#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

struct GumboInternalNode;

namespace kestro {

// A selector text that the matcher does not understand.
class SelectorError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class HtmlDocument;

// One element of a parsed document; keeps the document alive.
class HtmlElement {
public:
    QString tagName() const; // lower case
    std::optional<QString> attribute(const QString &name) const;
    // The text of every text node below the element, in document order.
    QString text() const;

    QList<HtmlElement> select(const QString &selector) const;
    std::optional<HtmlElement> selectFirst(const QString &selector) const;

private:
    friend class HtmlDocument;
    friend struct SelectorMatch;
    HtmlElement(std::shared_ptr<const void> owner, GumboInternalNode *node)
        : m_owner(std::move(owner)), m_node(node) { }
    std::shared_ptr<const void> m_owner;
    GumboInternalNode *m_node;
};

// An HTML5 document parsed by gumbo, queried with a small CSS selector
// language: type, *, #id, .class, [attr], [attr=v], [attr="v"], [attr*=v],
// compounds of these, descendant combinators (white space) and groups (",").
// Select throws SelectorError for anything else.
class HtmlDocument {
public:
    static HtmlDocument parse(const QByteArray &utf8);
    static HtmlDocument parse(const QString &html) { return parse(html.toUtf8()); }

    // Elements matching the selector, in document order, each once.
    QList<HtmlElement> select(const QString &selector) const;
    std::optional<HtmlElement> selectFirst(const QString &selector) const;
    // The texts of every script element, in document order.
    QStringList scriptTexts() const;
    // The text the document was parsed from.
    const QByteArray &source() const;

private:
    struct Parsed;
    explicit HtmlDocument(std::shared_ptr<Parsed> parsed) : m_parsed(std::move(parsed)) { }
    HtmlElement root() const;
    std::shared_ptr<Parsed> m_parsed;
};

} // namespace kestro
