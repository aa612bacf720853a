/*
 * Puts example data into a database not yet seeded, by ordinary Store inserts. Ids fix the order:
 * the list's id goes into its fields, and the fields' ids become the keys of each item's `data`,
 * so a stage needs what the one before returned. The first failing call ends the work and its
 * status goes back to the caller.
 */
#include "seed.h"

namespace qm {
namespace {

// Milliseconds, as nowMillis() gives: 60 * 60 * 1000 = 3600000.
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 86400000;

// An item stores the label of its option as its status, so a label changed in the specs must
// change in the items too.
json::Object option(const char* label, const char* color, bool isDefault, bool isEnd) {
    return {{"label", label}, {"color", color}, {"isDefault", isDefault}, {"isEnd", isEnd}};
}

json::Object progressEntry(const char* text, int64_t at) { return {{"text", text}, {"at", at}}; }

}  // namespace

Status seedIfNeeded(Store& store) {
    auto seeded = store.metaGet(kSeededKey);
    if (!seeded) return seeded.status();
    if (!seeded->empty()) return {};
    auto active = store.listAll(false);
    if (!active) return active.status();
    // A database with lists from before the marker existed only gets the marker.
    if (active->empty()) {
        if (Status s = createTemplateList(store); !s) return s;
    }
    // Set even when lists were found. From then on the check at the top returns first, so deleting
    // every list later does not bring the sample back.
    return store.metaSet(kSeededKey, "1");
}

Status createTemplateList(Store& store) {
    const int64_t now = nowMillis();

    auto listId = store.insert(Collection::lists,
                               {{"groupName", nullptr}, {"name", "示例列表"}, {"order", 1}, {"createdAt", now}});
    if (!listId) return listId.status();
    const int64_t list = *listId;

    struct FieldSpec {
        const char* name;
        const char* type;
        const char* systemKey;  // nullptr: no key
        json::Array options;
    };
    const FieldSpec specs[] = {
        {"序号", "auto-number", "number", {}},
        {"事项名称", "text", nullptr, {}},
        {"截止日期", "date", "dueDate", {}},
        {"状态",
         "single-select",
         "status",
         {option("未开始", "gray", true, false), option("进行中", "blue", false, false),
          option("已完成", "green", false, true)}},
        {"进展", "progress", "progress", {}},
    };
    // In the order of `specs`; this size and the loop's bound must both grow with it.
    int64_t ids[5] = {};
    for (int i = 0; i < 5; ++i) {
        json::Object field{{"listId", list},          {"name", specs[i].name}, {"type", specs[i].type},
                           {"order", int64_t{i + 1}}, {"visible", true},       {"options", specs[i].options}};
        if (specs[i].systemKey) field["systemKey"] = specs[i].systemKey;
        auto id = store.insert(Collection::fields, field);
        if (!id) return id.status();
        ids[i] = *id;
    }
    // Item data is keyed by field id in decimal, so 12 becomes "12". ids[0], the auto-number
    // field, gets no value here.
    const std::string name = std::to_string(ids[1]), due = std::to_string(ids[2]), status = std::to_string(ids[3]),
                      progress = std::to_string(ids[4]);

    struct ItemSpec {
        // Milliseconds added to `now`: 0, -1000 and -2000 give the items distinct times, the first
        // one newest.
        int64_t offset;
        const char* title;
        int64_t due;
        const char* status;
        json::Array progress;
    };
    const ItemSpec items[] = {
        {0,
         "完成需求文档",
         now + 2 * kDay,
         "进行中",
         {progressEntry("已与产品确认需求范围", now - 6 * kHour),
          progressEntry("输出初版需求文档，待评审", now - kHour)}},
        {-1000, "设计原型评审", now + 5 * kDay, "未开始", {}},
        {-2000,
         "搭建项目骨架",
         now - kDay,
         "已完成",
         {progressEntry("前端页面框架搭建完成", now - 3 * kDay), progressEntry("后端接口联调通过", now - 2 * kDay)}},
    };
    for (const ItemSpec& it : items) {
        json::Object data{{name, it.title}, {due, it.due}, {status, it.status}, {progress, it.progress}};
        json::Object item{{"listId", list},
                          {"createdAt", now + it.offset},
                          {"updatedAt", now + it.offset},
                          {"data", std::move(data)}};
        if (auto id = store.insert(Collection::items, item); !id) return id.status();
    }
    return {};
}

}  // namespace qm
