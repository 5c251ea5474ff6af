// The members the runtime reads and writes on a task type and its info type
// (Tasks.h lists them), found once per task type from the records.
#pragma once

#include <string>

#include "orbit/DataObject.h"
#include "orbit/Enum.h"
#include "orbit/Type.h"

namespace Orbit::detail {

class TaskShape {
public:
    enum Field { Key, Task, Member, Target, State, CancelRequested, Progress, Result, Fault, QueuedTime, StartedTime,
                 CompletedTime, FieldCount };
    enum Phase { Queued, Running, Success, Error, PhaseCount };

    // The shape of the task type named `taskType`, checked once and kept for the
    // process; throws Kernite::Exception naming what the type lacks.
    static const TaskShape& Of(const std::string& taskType);

    ManagedObjectType* TaskType() const noexcept { return _task; }
    ManagedMethod* InfoMember() const noexcept { return _info; }
    ManagedMethod* CancelMember() const noexcept { return _cancel; }
    DataObjectType* InfoType() const noexcept { return _infoType; }

    // A new, empty info object, and its fields by storage (Records.h): by value, or
    // an object (null clears).
    Kernite::Ref<DataObject> NewInfo() const;
    template <class T>
    void Set(DataObject* info, Field field, const T& value) const {
        _infoType->GetDataTypeInfo()->setProperty(info, _index[field], &value);
    }
    void SetObject(DataObject* info, Field field, Any* value) const {
        _infoType->GetDataTypeInfo()->setProperty(info, _index[field], value);
    }
    void SetPhase(DataObject* info, Phase phase) const { Set(info, State, _phase[phase]); }

    bool IsSet(DataObject* info, Field field) const {
        return _infoType->GetDataTypeInfo()->isPropertySet(info, _index[field]);
    }
    template <class T>
    T Get(DataObject* info, Field field) const {
        T value{};
        _infoType->GetDataTypeInfo()->getProperty(info, _index[field], &value);
        return value;
    }
    Kernite::Ref<Any> GetObject(DataObject* info, Field field) const { return Get<Kernite::Ref<Any>>(info, field); }
    // -1 for a state that is none of the four.
    int GetPhase(DataObject* info) const;

    // A new TaskCancelled fault saying `why`.
    Kernite::Ref<MethodFault> NewCancelled(const std::string& why) const;

private:
    explicit TaskShape(const std::string& taskType);

    ManagedObjectType* _task = nullptr;
    ManagedMethod* _info = nullptr;
    ManagedMethod* _cancel = nullptr;
    DataObjectType* _infoType = nullptr;
    DataObjectType* _cancelled = nullptr;
    int _index[FieldCount] = {};
    int _phase[PhaseCount] = {};
};

// Whether `value` is what a method declares as `result`: null where that may be
// null, else of the declared type or derived from it (an array of such for an
// array), anything for anyType.
bool ResultFits(const Member& result, Any* value);

}  // namespace Orbit::detail
