/*
 * Scans XMP text once, left to right, for the orientation and pixel-dimension numbers of
 * rdf:Description elements, noting the byte range of each number's digits, and then rewrites only
 * those digits. Scanner keeps a stack of open elements and a stack of namespace bindings, each
 * binding tagged with the depth that declared it, and resolves prefixes innermost first. A
 * property written as an attribute is recorded when its start tag is read. One written as a child
 * element becomes pending and is recorded at its matching end tag, provided no child element or
 * comment came in between. Rewrite walks the values in that text order and splices new digits
 * between unchanged runs of bytes.
 */
#include "xmp_edit.h"

#include <string_view>

namespace quill::xmp {

namespace {

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kTiff = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";
// Real packets nest a handful of elements deep.
constexpr size_t kMaxDepth = 256;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The property a namespace and local name stand for.
bool PropertyOf(std::string_view uri, std::string_view local, Property& property) {
    if (uri == kTiff) {
        if (local == "Orientation")
            property = Property::Orientation;
        else if (local == "ImageWidth")
            property = Property::ImageWidth;
        else if (local == "ImageLength")
            property = Property::ImageLength;
        else
            return false;
        return true;
    }
    if (uri == kExif) {
        if (local == "PixelXDimension")
            property = Property::PixelXDimension;
        else if (local == "PixelYDimension")
            property = Property::PixelYDimension;
        else
            return false;
        return true;
    }
    return false;
}

class Scanner {
public:
    Scanner(const uint8_t* text, size_t size) : s_(reinterpret_cast<const char*>(text), size) {}

    Properties Run() {
        if (s_.substr(0, 2) == "\xFE\xFF" || s_.substr(0, 2) == "\xFF\xFE")
            return Failed("the text is not UTF-8");
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
        // Text between tags is passed over here; it matters only as a pending property's value,
        // which EndTag takes back from textStart_.
        while (i_ < s_.size()) {
            const size_t open = s_.find('<', i_);
            if (open == std::string_view::npos) break;
            i_ = open;
            if (!Markup()) return result_;
        }
        if (!elements_.empty()) return Failed("the text ends inside an element");
        result_.readable = true;
        return result_;
    }

private:
    struct Binding {
        std::string_view prefix, uri;
        size_t depth;  // of the element that declares it
    };
    struct Element {
        std::string_view name;
        bool description;
    };
    struct Attribute {
        std::string_view name, value;
        size_t valueOffset;
    };

    // The values are cleared so that a failed scan never offers any for rewriting.
    Properties Failed(const char* why) {
        result_.readable = false;
        result_.error = why;
        result_.values.clear();
        return result_;
    }

    // Ending the pending state means a property element whose text contains a comment, instruction
    // or CDATA section is not recorded, since its content is then no plain number.
    bool Skip(std::string_view end) {
        const size_t at = s_.find(end, i_);
        if (at == std::string_view::npos) return Failed("a comment or instruction does not end"), false;
        i_ = at + end.size();
        pending_ = false;
        return true;
    }

    bool Markup() {
        const std::string_view rest = s_.substr(i_);
        if (rest.substr(0, 2) == "<?") return Skip("?>");
        if (rest.substr(0, 4) == "<!--") return Skip("-->");
        if (rest.substr(0, 9) == "<![CDATA[") return Skip("]]>");
        // Any other <! construct, a document type declaration above all, fails the scan rather
        // than being skipped.
        if (rest.substr(0, 2) == "<!") return Failed("the text declares a document type"), false;
        if (rest.substr(0, 2) == "</") return EndTag();
        return StartTag();
    }

    // A name ends at a blank, "=", ">" or "/>"; a "/" inside is taken as a
    // character of the name, as some writers put one there ("exif:TIFF/EPStandardID").
    std::string_view Name() {
        const size_t start = i_;
        while (i_ < s_.size() && !IsSpace(s_[i_]) && s_[i_] != '>' && s_[i_] != '=' && s_[i_] != '<' &&
               s_.substr(i_, 2) != "/>")
            ++i_;
        return s_.substr(start, i_ - start);
    }

    void SkipSpace() {
        while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
    }

    // The namespace of a prefix ("" for none), innermost declaration first.
    std::string_view UriOf(std::string_view prefix) const {
        // Searching from the back finds the innermost declaration. An unbound prefix gives an
        // empty URI, which matches neither known namespace, so its properties are ignored.
        for (auto b = bindings_.rbegin(); b != bindings_.rend(); ++b)
            if (b->prefix == prefix) return b->uri;
        return {};
    }

    static void Split(std::string_view name, std::string_view& prefix, std::string_view& local) {
        const size_t colon = name.find(':');
        prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
        local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    }

    // A plain decimal number between `begin` and `end` (whitespace around it).
    void Record(Property property, size_t begin, size_t end) {
        while (begin < end && IsSpace(s_[begin])) ++begin;
        while (end > begin && IsSpace(s_[end - 1])) --end;
        // At most ten digits, so the 64-bit sum cannot overflow. The range check then keeps
        // 4294967295 and drops 4294967296. A sign, a decimal point or any other character leaves
        // the property unrecorded.
        if (end == begin || end - begin > 10) return;
        uint64_t number = 0;
        for (size_t k = begin; k < end; ++k) {
            if (s_[k] < '0' || s_[k] > '9') return;
            number = number * 10 + uint64_t(s_[k] - '0');
        }
        if (number > 0xFFFFFFFFu) return;
        // Offset and length cover only the digits, not the whitespace trimmed above, so Rewrite
        // keeps the spacing around them.
        result_.values.push_back({property, begin, end - begin, uint32_t(number)});
    }

    bool EndTag() {
        const size_t textEnd = i_;
        i_ += 2;
        const std::string_view name = Name();
        SkipSpace();
        // The end tag must equal the innermost open name byte for byte, so <a:x></b:x> fails even
        // when both prefixes name one namespace.
        if (i_ >= s_.size() || s_[i_] != '>' || elements_.empty() || elements_.back().name != name)
            return Failed("the elements do not nest"), false;
        ++i_;
        // The depth check ties the text to this very element. Everything from just after its start
        // tag up to here becomes the value; for example, <tiff:Orientation> 6 </tiff:Orientation>
        // records 6.
        if (pending_ && elements_.size() == pendingDepth_) Record(pendingProperty_, textStart_, textEnd);
        pending_ = false;
        // Bindings are popped while the element is still on the stack, because their depth equals
        // elements_.size() at this point.
        PopBindings(elements_.size());
        elements_.pop_back();
        return true;
    }

    // The declarations of the element at `depth`.
    void PopBindings(size_t depth) {
        while (!bindings_.empty() && bindings_.back().depth >= depth) bindings_.pop_back();
    }

    bool StartTag() {
        pending_ = false;  // a child element: its parent holds no plain number
        ++i_;
        const std::string_view name = Name();
        if (name.empty()) return Failed("a tag has no name"), false;
        std::vector<Attribute> attributes;
        bool closed = false;
        for (;;) {
            SkipSpace();
            if (i_ >= s_.size()) return Failed("a tag does not end"), false;
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            if (s_.substr(i_, 2) == "/>") {
                i_ += 2;
                closed = true;
                break;
            }
            const std::string_view attribute = Name();
            SkipSpace();
            if (attribute.empty() || i_ >= s_.size() || s_[i_] != '=')
                return Failed("an attribute has no value"), false;
            ++i_;
            SkipSpace();
            if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\''))
                return Failed("an attribute is not quoted"), false;
            const char quote = s_[i_++];
            const size_t end = s_.find(quote, i_);
            if (end == std::string_view::npos) return Failed("an attribute does not end"), false;
            attributes.push_back({attribute, s_.substr(i_, end - i_), i_});
            i_ = end + 1;
        }
        // Limits both the element stack and the bindings it scopes to kMaxDepth open elements.
        if (elements_.size() >= kMaxDepth) return Failed("the elements nest too deep"), false;

        // Declarations on this tag are pushed before its own name is resolved, so <x:a
        // xmlns:x="..."> finds its own prefix x.
        const size_t depth = elements_.size() + 1;
        for (const Attribute& a : attributes) {
            if (a.name == "xmlns") bindings_.push_back({{}, a.value, depth});
            if (a.name.substr(0, 6) == "xmlns:") bindings_.push_back({a.name.substr(6), a.value, depth});
        }
        std::string_view prefix, local;
        Split(name, prefix, local);
        const std::string_view uri = UriOf(prefix);
        const bool description = uri == kRdf && local == "Description";
        // Only direct children of a Description count as property elements; deeper ones, such as
        // items inside an rdf:Seq, do not.
        const bool inDescription = !elements_.empty() && elements_.back().description;
        Property property{};
        if (description) {
            for (const Attribute& a : attributes) {
                std::string_view attributePrefix, attributeLocal;
                Split(a.name, attributePrefix, attributeLocal);
                if (attributePrefix.empty() || attributePrefix == "xmlns") continue;  // no namespace
                if (PropertyOf(UriOf(attributePrefix), attributeLocal, property))
                    Record(property, a.valueOffset, a.valueOffset + a.value.size());
            }
        }
        elements_.push_back({name, description});
        // A self-closing element has no text, so it is popped at once with its bindings and never
        // becomes pending.
        if (closed) {
            elements_.pop_back();
            PopBindings(depth);
            return true;
        }
        // pendingDepth_ is this element's depth, so an end tag at another depth cannot claim the
        // text. textStart_ is the byte right after '>'.
        if (inDescription && PropertyOf(uri, local, property)) {
            pending_ = true;
            pendingProperty_ = property;
            pendingDepth_ = elements_.size();
            textStart_ = i_;
        }
        return true;
    }

    std::string_view s_;
    size_t i_ = 0;
    std::vector<Binding> bindings_;
    std::vector<Element> elements_;
    // A property element whose text is read up to its end tag.
    bool pending_ = false;
    Property pendingProperty_{};
    size_t pendingDepth_ = 0, textStart_ = 0;
    Properties result_;
};

// A width goes to both ImageWidth and PixelXDimension, and a height to both ImageLength and
// PixelYDimension. A 0 from here leaves the value untouched.
uint32_t NewNumber(Property property, const Changes& changes) {
    switch (property) {
        case Property::Orientation:
            return changes.orientation;
        case Property::ImageWidth:
        case Property::PixelXDimension:
            return changes.width;
        case Property::ImageLength:
        case Property::PixelYDimension:
            return changes.height;
    }
    // Reached only for a value outside the listed enumerators; 0 then means no change.
    return 0;
}

}  // namespace

Properties FindProperties(const uint8_t* text, size_t size) { return Scanner(text, size).Run(); }

std::vector<unsigned char> Rewrite(const uint8_t* text, size_t size, const Properties& found,
                                   const Changes& changes, bool& changed) {
    changed = false;
    std::vector<unsigned char> out;
    // The extra room covers numbers that gain digits, for example 999 becoming 1000.
    out.reserve(size + 16);
    size_t copied = 0;
    // The values come in text order.
    for (const Value& v : found.values) {
        const uint32_t number = NewNumber(v.property, changes);
        // A value is skipped when no change is asked for or its number stays the same. It is also
        // skipped when its position lies behind what was already copied or past the end of the
        // text.
        if (number == 0 || number == v.number || v.offset < copied || v.offset + v.length > size) continue;
        out.insert(out.end(), text + copied, text + v.offset);
        // Digits are written without leading zeros, so the length may change. For example, 0006
        // rewritten to 8 becomes 8.
        const std::string digits = std::to_string(number);
        out.insert(out.end(), digits.begin(), digits.end());
        copied = v.offset + v.length;
        changed = true;
    }
    // The tail after the last rewritten value is copied as it is, so with nothing changed the
    // output equals the input.
    out.insert(out.end(), text + copied, text + size);
    return out;
}

}  // namespace quill::xmp
