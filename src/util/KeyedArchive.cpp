/*
 * Writes and reads a flat list in keyed-archive form. ArchiveList lays out the object table at
 * fixed positions and encodes it with WriteBinaryPropertyList. UnarchiveList decodes with
 * ReadBinaryPropertyList, follows UID references from "$top" to the list object and on to each
 * item, and checks each class record by its "$classname". Resolve is the one place a reference is
 * checked against the object table, so any bad or out-of-range UID makes the whole read return
 * nothing rather than index past the table.
 */
#include "util/KeyedArchive.h"

#include "util/PropertyList.h"

namespace vlx {
namespace {

// Written into each archive; the reader does not check it.
constexpr std::int64_t kArchiveVersion = 100000;

// Either class name is taken, so a list recorded as mutable reads like a plain one.
bool IsListClass(const PlistValue& classObject) {
    const PlistValue* name = classObject.Find("$classname");
    const std::string* text = name ? name->As<std::string>() : nullptr;
    return text && (*text == "NSArray" || *text == "NSMutableArray");
}

bool IsTextClass(const PlistValue& classObject) {
    const PlistValue* name = classObject.Find("$classname");
    const std::string* text = name ? name->As<std::string>() : nullptr;
    return text && (*text == "NSString" || *text == "NSMutableString");
}

const PlistValue* Resolve(const PlistArray& objects, const PlistValue* reference) {
    const PlistUid* uid = reference ? reference->As<PlistUid>() : nullptr;
    // Object 0 is "$null", which no list item may be.
    if (!uid || uid->value == 0 || uid->value >= objects.size()) return nullptr;
    return &objects[uid->value];
}

}  // namespace

std::vector<std::uint8_t> ArchiveList(const std::vector<ArchiveItem>& items) {
    // Objects: "$null", the list, its items in order, then the list's class.
    PlistArray objects;
    objects.emplace_back("$null");
    PlistArray references;
    // Object 0 is "$null" and 1 is the list, so item i sits at 2 + i and the class after them: for
    // 3 items, the items are at 2, 3 and 4 and the class at 5.
    for (std::size_t i = 0; i < items.size(); ++i) references.emplace_back(PlistUid{2 + i});
    objects.emplace_back(
        PlistDictionary{{"NS.objects", std::move(references)}, {"$class", PlistUid{2 + items.size()}}});
    for (const ArchiveItem& item : items)
        objects.push_back(std::visit([](const auto& value) { return PlistValue(value); }, item));
    objects.emplace_back(PlistDictionary{{"$classname", "NSArray"}, {"$classes", PlistArray{"NSArray", "NSObject"}}});

    const PlistValue root(PlistDictionary{{"$version", kArchiveVersion},
                                          {"$archiver", "NSKeyedArchiver"},
                                          {"$top", PlistDictionary{{"root", PlistUid{1}}}},
                                          {"$objects", std::move(objects)}});
    return WriteBinaryPropertyList(root);
}

std::optional<std::vector<ArchiveItem>> UnarchiveList(const std::vector<std::uint8_t>& bytes, ArchiveTexts texts) {
    const std::optional<PlistValue> root = ReadBinaryPropertyList(bytes);
    if (!root) return std::nullopt;
    const PlistValue* archiver = root->Find("$archiver");
    const PlistValue* objectsValue = root->Find("$objects");
    const PlistValue* top = root->Find("$top");
    // The archiver name must match exactly; a "$version" of any value is accepted.
    if (!archiver || !archiver->As<std::string>() || *archiver->As<std::string>() != "NSKeyedArchiver" ||
        !objectsValue || !top)
        return std::nullopt;
    const PlistArray* objects = objectsValue->As<PlistArray>();
    if (!objects) return std::nullopt;

    const PlistValue* list = Resolve(*objects, top->Find("root"));
    if (!list) return std::nullopt;
    const PlistValue* listClass = Resolve(*objects, list->Find("$class"));
    const PlistValue* references = list->Find("NS.objects");
    // The list must carry a class record naming an array and an array of references.
    if (!listClass || !IsListClass(*listClass) || !references || !references->As<PlistArray>()) return std::nullopt;

    std::vector<ArchiveItem> items;
    for (const PlistValue& reference : *references->As<PlistArray>()) {
        const PlistValue* item = Resolve(*objects, &reference);
        if (!item) return std::nullopt;
        if (const auto* b = item->As<bool>()) {
            items.emplace_back(*b);
        } else if (const auto* i = item->As<std::int64_t>()) {
            items.emplace_back(*i);
        } else if (const auto* d = item->As<double>()) {
            items.emplace_back(*d);
        } else if (texts == ArchiveTexts::Accepted && item->As<std::string>()) {
            items.emplace_back(*item->As<std::string>());
        } else if (texts == ArchiveTexts::Accepted && item->Find("NS.string")) {
            // A text archived as an object of its own.
            const PlistValue* textClass = Resolve(*objects, item->Find("$class"));
            const std::string* text = item->Find("NS.string")->As<std::string>();
            if (!textClass || !IsTextClass(*textClass) || !text) return std::nullopt;
            items.emplace_back(*text);
        } else {
            // Any other kind of item, such as a nested dictionary, rejects the whole list; no
            // partial result is returned.
            return std::nullopt;
        }
    }
    return items;
}

}  // namespace vlx
