/*
 * Checks that the managed type registered under a task type name has what the task runtime reads
 * and writes, and records where each of those parts is. That means an 'info' getter, a 'cancel'
 * method with no parameters and no result, a fitting property for each Field on the info data
 * object, the four phase tags in its state enum, and a TaskCancelled fault beside the type.
 * TaskShape::Of builds one shape per name and caches it; the header's Get and Set accessors then
 * reach info fields through the recorded indices. ResultFits checks a value against a method's
 * declared result, apart from any shape.
 */
#include "task_shape.h"

#include <map>
#include <memory>
#include <mutex>

#include "kernite/Exception.h"
#include "orbit/Managed.h"
#include "orbit/Registry.h"

namespace Orbit::detail {
namespace {

struct FieldRule {
    const char* name;
    const TypeInfo* record;  // the one type it must have, or null to go by `kind`
    std::uint32_t kind;
};

// Indexed by TaskShape::Field, so these entries must stay in that enum's order.
constexpr FieldRule kFields[TaskShape::FieldCount] = {
    {"key", &gStringTypeInfo, Kind::Primitive},
    {"task", nullptr, Kind::Managed},
    {"member", &gMethodNameTypeInfo, Kind::Primitive},
    {"target", nullptr, Kind::Managed},
    {"state", nullptr, Kind::Enum},
    {"cancelRequested", &gBoolTypeInfo, Kind::Primitive},
    {"progress", &gIntTypeInfo, Kind::Primitive},
    {"result", &gAnyTypeInfo, Kind::Primitive},
    {"fault", nullptr, Kind::Fault},
    {"queuedTime", &gDateTimeTypeInfo, Kind::Primitive},
    {"startedTime", &gDateTimeTypeInfo, Kind::Primitive},
    {"completedTime", &gDateTimeTypeInfo, Kind::Primitive},
};
// Indexed by TaskShape::Phase; every tag must be a value of the info's state enum.
constexpr const char* kPhaseTags[TaskShape::PhaseCount] = {"queued", "running", "success", "error"};

// Arrays and properties with no type record never fit. A rule with a record matches only that
// exact record. A Managed rule also accepts a property typed with gStrataManagedObjectTypeInfo
// itself.
bool Fits(const Orbit::Member& member, const FieldRule& rule) {
    if (member.IsArray() || member.typeRecord == nullptr) return false;
    return rule.record ? member.typeRecord == rule.record
                       : member.typeRecord->kind == rule.kind ||
                             (rule.kind == Kind::Managed && member.typeRecord == &gStrataManagedObjectTypeInfo);
}

}  // namespace

TaskShape::TaskShape(const std::string& taskType) {
    const std::string lacks = "the task type '" + taskType + "' ";
    _task = dynamic_cast<ManagedObjectType*>(GetTypeMap()->GetType(taskType));
    if (_task == nullptr) throw Kernite::Exception(lacks + "is not a registered managed type");
    _info = _task->FindMember("info");
    _cancel = _task->FindMember("cancel");
    if (_info == nullptr || !_info->IsPropertyGetter() || _info->GetResult().IsArray())
        throw Kernite::Exception(lacks + "has no property 'info'");
    // 'cancel' must be a plain method, not a getter, with no parameters and a null result type
    // record.
    if (_cancel == nullptr || _cancel->IsPropertyGetter() || !_cancel->GetParameters().empty() ||
        _cancel->GetResult().typeRecord != nullptr)
        throw Kernite::Exception(lacks + "has no method 'cancel' without parameters and result");
    _infoType = dynamic_cast<DataObjectType*>(_info->GetResult().GetType());
    if (_infoType == nullptr) throw Kernite::Exception(lacks + "has an 'info' that is no data object");

    const std::vector<Orbit::Member>& properties = _infoType->GetProperties();
    for (int field = 0; field < FieldCount; ++field) {
        const FieldRule& rule = kFields[field];
        int found = -1;
        // The scan does not stop at a match, so when several properties fit, the last one's index
        // is kept.
        for (std::size_t i = 0; i < properties.size(); ++i)
            if (properties[i].name == rule.name && Fits(properties[i], rule)) found = static_cast<int>(i);
        if (found < 0)
            throw Kernite::Exception(lacks + "has an info type '" + _infoType->GetName() + "' without a fitting '" +
                                     rule.name + "'");
        _index[field] = found;
    }
    // If the State property is not an enum type, `state` is null and every phase gets -1, so the
    // first tag is reported missing.
    auto* state = dynamic_cast<EnumType*>(properties[_index[State]].GetType());
    for (int phase = 0; phase < PhaseCount; ++phase) {
        _phase[phase] = state ? state->FindValue(kPhaseTags[phase]) : -1;
        if (_phase[phase] < 0)
            throw Kernite::Exception(lacks + "has a state without the tag '" + kPhaseTags[phase] + "'");
    }

    // The fault is looked for in the task type's own namespace: 'a.b.Task' gives
    // 'a.b.TaskCancelled'. With no dot, rfind gives npos, npos + 1 wraps to 0, and the name is
    // plain 'TaskCancelled'.
    const std::string cancelled = taskType.substr(0, taskType.rfind('.') + 1) + "TaskCancelled";
    _cancelled = dynamic_cast<DataObjectType*>(GetTypeMap()->GetType(cancelled));
    if (_cancelled == nullptr || _cancelled->GetKind() != Kind::Fault)
        throw Kernite::Exception(lacks + "has no fault '" + cancelled + "' beside it");
}

// A returned reference stays valid for the process, because each shape sits behind a unique_ptr in
// a map that is never erased from.
const TaskShape& TaskShape::Of(const std::string& taskType) {
    // Few task types exist (every version names the same one), and none goes away.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<const TaskShape>> shapes;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<const TaskShape>& shape = shapes[taskType];
    // operator[] has already inserted an empty pointer; if the constructor throws, it stays empty
    // and the next call for that name checks again.
    if (!shape) shape.reset(new TaskShape(taskType));
    return *shape;
}

Kernite::Ref<DataObject> TaskShape::NewInfo() const { return _infoType->CreateInstance(); }

int TaskShape::GetPhase(DataObject* info) const {
    const int value = Get<int>(info, State);
    for (int phase = 0; phase < PhaseCount; ++phase)
        if (_phase[phase] == value) return phase;
    return -1;
}

Kernite::Ref<MethodFault> TaskShape::NewCancelled(const std::string& why) const {
    Kernite::Ref<DataObject> fault = _cancelled->CreateInstance();
    Kernite::Ref<MethodFault> cancelled(Kernite::NarrowToType<MethodFault, DataObject>(fault.Get()));
    cancelled->SetMsg(why);
    return cancelled;
}

// Null passes only for a method with no result or an optional one; a non-null value fails for a
// method with no result. For an array result the value must be an ArrayType, and its item type is
// checked instead. anyType takes any value once that array check has passed.
bool ResultFits(const Member& result, Any* value) {
    if (value == nullptr) return result.typeRecord == nullptr || result.IsOptional();
    if (result.typeRecord == nullptr) return false;
    Type* type = value->_GetType();
    if (result.IsArray()) {
        auto* array = dynamic_cast<ArrayType*>(type);
        if (array == nullptr) return false;
        type = array->GetItemType();
    }
    if (result.typeRecord == &gAnyTypeInfo) return true;
    Type* declared = result.GetType();
    return type != nullptr && declared != nullptr && type->IsA(declared);
}

}  // namespace Orbit::detail
