/*
 * Turns HTML bytes into a gumbo tree and answers small CSS-like queries on it. A selector text is
 * parsed into groups of chains, each chain a list of compounds from outermost ancestor to target.
 * The tree below a scope is then walked in document order, and each element is tested against the
 * chains from the target backwards. Matches leave as HtmlElement values that share ownership of
 * the tree, so they stay usable after the HtmlDocument is gone.
 */
#include "extractors/HtmlDocument.h"

#include <QStringList>
#include <gumbo.h>

namespace kestro {

// Shared by the document and its elements. The destructor body runs before the members are
// destroyed, so the tree is released while the bytes it points into still exist.
struct HtmlDocument::Parsed {
    QByteArray source; // gumbo's tree points into it
    GumboOutput *output = nullptr;
    ~Parsed()
    {
        if (output)
            gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

namespace {

struct AttributeTest {
    enum class Op {
        present,
        equals,
        contains
    };
    QString name;
    Op op = Op::present;
    QString value;
};

// One step of a chain; all of its conditions must hold on the same element.
struct Compound {
    QString type; // empty or "*": any
    QStringList ids;
    QStringList classes;
    QList<AttributeTest> attributes;
};

using Chain = QList<Compound>; // ancestors first

// Letters and digits of any script pass, and a name may start with a digit.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c.unicode() > 0x7f;
}

[[noreturn]] void fail(const QString &selector, const char *why)
{
    throw SelectorError(QStringLiteral("Bad selector \"%1\": %2").arg(selector, QLatin1String(why)).toStdString());
}

// A single forward pass over the text. It keeps a reference to the text, so a parser must not
// outlive the string it was given.
class SelectorParser {
public:
    explicit SelectorParser(const QString &text) : m_text(text) { }

    // "div.a p, span" gives two groups: [div.a, p] and [span]. An empty text, or a comma with
    // nothing on one side, leaves an empty chain and throws.
    QList<Chain> parse()
    {
        QList<Chain> groups;
        for (;;) {
            skipSpace();
            Chain chain;
            // Spaces are already skipped here, so compound() starts on an existing character that
            // is neither space nor comma and can index the text unchecked.
            while (m_pos < m_text.size() && m_text[m_pos] != QLatin1Char(',')) {
                chain.append(compound());
                skipSpace();
            }
            if (chain.isEmpty())
                fail(m_text, "empty selector");
            groups.append(chain);
            if (m_pos >= m_text.size())
                return groups;
            ++m_pos; // ','
        }
    }

private:
    void skipSpace()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }

    QString name()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && isNameChar(m_text[m_pos]))
            ++m_pos;
        if (m_pos == start)
            fail(m_text, "name expected");
        return m_text.mid(start, m_pos - start);
    }

    // Without quotes only name characters are accepted: [href=a/b] stops at the slash and then
    // fails for lack of ']', while [href="a/b"] works.
    QString value()
    {
        if (m_pos < m_text.size() && (m_text[m_pos] == QLatin1Char('"') || m_text[m_pos] == QLatin1Char('\''))) {
            const QChar quote = m_text[m_pos++];
            QString out;
            while (m_pos < m_text.size() && m_text[m_pos] != quote) {
                // The backslash is dropped and the next character taken literally, so an escaped
                // quote does not end the value.
                if (m_text[m_pos] == QLatin1Char('\\') && m_pos + 1 < m_text.size())
                    ++m_pos;
                out += m_text[m_pos++];
            }
            if (m_pos >= m_text.size())
                fail(m_text, "unterminated quote");
            ++m_pos;
            return out;
        }
        return name();
    }

    AttributeTest attribute()
    {
        ++m_pos; // '['
        skipSpace();
        AttributeTest test;
        test.name = name().toLower();
        skipSpace();
        // With ']' directly after the name the test stays at "present". A text that ends here
        // falls through to the check for ']' below.
        if (m_pos < m_text.size() && m_text[m_pos] != QLatin1Char(']')) {
            if (m_text.mid(m_pos, 2) == QLatin1String("*=")) {
                test.op = AttributeTest::Op::contains;
                m_pos += 2;
            } else if (m_text[m_pos] == QLatin1Char('=')) {
                test.op = AttributeTest::Op::equals;
                ++m_pos;
            } else {
                fail(m_text, "unsupported attribute operator");
            }
            skipSpace();
            test.value = value();
            skipSpace();
        }
        if (m_pos >= m_text.size() || m_text[m_pos] != QLatin1Char(']'))
            fail(m_text, "']' expected");
        ++m_pos;
        return test;
    }

    // The type can only come first; ids, classes and attribute tests follow in any order. A space
    // or comma ends the compound and is left for parse() to handle. Other characters, such as '>'
    // or ':', throw.
    Compound compound()
    {
        Compound c;
        if (m_text[m_pos] == QLatin1Char('*')) {
            ++m_pos;
            c.type = QStringLiteral("*");
        } else if (isNameChar(m_text[m_pos])) {
            c.type = name().toLower();
        }
        for (bool more = true; more && m_pos < m_text.size();) {
            const QChar ch = m_text[m_pos];
            if (ch == QLatin1Char('#')) {
                ++m_pos;
                c.ids.append(name());
            } else if (ch == QLatin1Char('.')) {
                ++m_pos;
                c.classes.append(name());
            } else if (ch == QLatin1Char('[')) {
                c.attributes.append(attribute());
            } else if (ch.isSpace() || ch == QLatin1Char(',')) {
                more = false;
            } else {
                fail(m_text, "unsupported syntax");
            }
        }
        if (c.type.isEmpty() && c.ids.isEmpty() && c.classes.isEmpty() && c.attributes.isEmpty())
            fail(m_text, "empty compound");
        return c;
    }

    const QString &m_text;
    qsizetype m_pos = 0;
};

QString tagOf(const GumboNode *node)
{
    const GumboElement &el = node->v.element;
    if (el.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(el.tag));
    // Gumbo has no name for unknown tags, such as custom elements, so it is cut from the source
    // text: "<my-tag a=1>" gives "my-tag". The piece is a copy, which leaves the node unchanged.
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
}

// None means the attribute is absent; one written without a value gives an empty string, so
// [disabled] still matches it.
std::optional<QString> attributeOf(const GumboNode *node, const QString &name)
{
    const QByteArray key = name.toLower().toUtf8();
    if (const GumboAttribute *a = gumbo_get_attribute(&node->v.element.attributes, key.constData()))
        return QString::fromUtf8(a->value);
    return std::nullopt;
}

// Guards reads of v.element, since text and document nodes use other members of the union.
// Template nodes share the element layout.
bool isElement(const GumboNode *node)
{
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool matches(const GumboNode *node, const Compound &c)
{
    if (!c.type.isEmpty() && c.type != QLatin1String("*") && tagOf(node) != c.type)
        return false;
    for (const QString &id : c.ids) {
        if (attributeOf(node, QStringLiteral("id")) != id)
            return false;
    }
    if (!c.classes.isEmpty()) {
        const QStringList have =
            attributeOf(node, QStringLiteral("class")).value_or(QString()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &cls : c.classes) {
            if (!have.contains(cls))
                return false;
        }
    }
    for (const AttributeTest &t : c.attributes) {
        const auto v = attributeOf(node, t.name);
        if (!v)
            return false;
        if (t.op == AttributeTest::Op::equals && *v != t.value)
            return false;
        // contains() is true for an empty text, so an empty value is rejected explicitly and
        // matches nothing.
        if (t.op == AttributeTest::Op::contains && (t.value.isEmpty() || !v->contains(t.value)))
            return false;
    }
    return true;
}

// Tests the target first, then looks for an ancestor that satisfies the rest of the chain. For
// "div p a", index 2 tests the element, 1 a p above it, and 0 a div above that p. Recursion is no
// deeper than the chain.
bool matchesChain(const GumboNode *node, const Chain &chain, qsizetype index)
{
    if (!matches(node, chain[index]))
        return false;
    if (index == 0)
        return true;
    // The climb goes to the top of the document, not just to the scope of the query, so an
    // ancestor outside the scope can satisfy the left part of a selector.
    for (const GumboNode *up = node->parent; up; up = up->parent) {
        if (isElement(up) && matchesChain(up, chain, index - 1))
            return true;
    }
    return false;
}

const GumboVector &childrenOf(const GumboNode *node)
{
    return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

// Every element below `node`, in document order, without recursion (deep pages).
template <typename Fn>
void forEachDescendant(GumboNode *node, Fn fn)
{
    QList<std::pair<GumboNode *, unsigned>> stack{{node, 0}};
    while (!stack.isEmpty()) {
        auto &[current, next] = stack.last();
        const GumboVector &kids = childrenOf(current);
        if (next >= kids.length) {
            stack.removeLast();
            continue;
        }
        // The index is advanced before the append below, which may reallocate the stack and
        // invalidate both references.
        auto *child = static_cast<GumboNode *>(kids.data[next++]);
        if (isElement(child)) {
            fn(child);
            stack.append({child, 0});
        }
    }
}

void appendText(const GumboNode *node, QString &out)
{
    QList<const GumboNode *> stack{node};
    while (!stack.isEmpty()) {
        const GumboNode *n = stack.takeLast();
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA || n->type == GUMBO_NODE_WHITESPACE) {
            out += QString::fromUtf8(n->v.text.text);
        } else if (isElement(n)) {
            const GumboVector &kids = n->v.element.children;
            // Pushed in reverse because the stack is taken from the end: "a<i>b</i>c" comes out as
            // "abc".
            for (unsigned i = kids.length; i-- > 0;)
                stack.append(static_cast<const GumboNode *>(kids.data[i]));
        }
    }
}

// The scope itself is never a candidate. The selector is parsed before the walk, so a bad one
// throws even when there is nothing to search.
QList<GumboNode *> selectBelow(GumboNode *scope, const QString &selector, bool firstOnly)
{
    const QList<Chain> groups = SelectorParser(selector).parse();
    QList<GumboNode *> found;
    forEachDescendant(scope, [&](GumboNode *node) {
        // The walk cannot be stopped from here; the remaining elements are visited but not tested.
        if (firstOnly && !found.isEmpty())
            return;
        for (const Chain &chain : groups) {
            if (matchesChain(node, chain, chain.size() - 1)) {
                found.append(node);
                // Leaving at the first matching chain keeps an element that fits several groups
                // from being listed twice.
                return;
            }
        }
    });
    return found;
}

} // namespace

// A friend of HtmlElement, which gives the helpers above a way to its private constructor.
struct SelectorMatch {
    static QList<HtmlElement> wrap(const std::shared_ptr<const void> &owner, const QList<GumboNode *> &nodes)
    {
        QList<HtmlElement> out;
        out.reserve(nodes.size());
        for (GumboNode *n : nodes)
            out.append(HtmlElement(owner, n));
        return out;
    }
};

QString HtmlElement::tagName() const
{
    return tagOf(m_node);
}

std::optional<QString> HtmlElement::attribute(const QString &name) const
{
    return attributeOf(m_node, name);
}

QString HtmlElement::text() const
{
    QString out;
    appendText(m_node, out);
    return out;
}

QList<HtmlElement> HtmlElement::select(const QString &selector) const
{
    return SelectorMatch::wrap(m_owner, selectBelow(m_node, selector, false));
}

std::optional<HtmlElement> HtmlElement::selectFirst(const QString &selector) const
{
    const auto all = SelectorMatch::wrap(m_owner, selectBelow(m_node, selector, true));
    return all.isEmpty() ? std::nullopt : std::optional<HtmlElement>(all.first());
}

HtmlDocument HtmlDocument::parse(const QByteArray &utf8)
{
    auto parsed = std::make_shared<Parsed>();
    // Stored before parsing, because the tree must point into the bytes that Parsed keeps alive.
    parsed->source = utf8;
    parsed->output =
        gumbo_parse_with_options(&kGumboDefaultOptions, parsed->source.constData(), size_t(parsed->source.size()));
    return HtmlDocument(std::move(parsed));
}

// This is the document node above the html element, so "html" itself can be selected. It serves
// only as a scope, having no tag or attributes.
HtmlElement HtmlDocument::root() const
{
    return HtmlElement(m_parsed, m_parsed->output->document);
}

QList<HtmlElement> HtmlDocument::select(const QString &selector) const
{
    return root().select(selector);
}

std::optional<HtmlElement> HtmlDocument::selectFirst(const QString &selector) const
{
    return root().selectFirst(selector);
}

// A script without inline code still adds an empty entry.
QStringList HtmlDocument::scriptTexts() const
{
    QStringList texts;
    for (const HtmlElement &script : select(QStringLiteral("script")))
        texts.append(script.text());
    return texts;
}

// The reference is valid while the document or one of its elements exists.
const QByteArray &HtmlDocument::source() const
{
    return m_parsed->source;
}

} // namespace kestro
