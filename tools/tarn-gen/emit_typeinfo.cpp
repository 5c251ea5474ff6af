// The namespace's typeinfo source: records, record functions, class members,
// dispatch, tag tables and the loader.
#include <set>

#include "call_code.h"
#include "emit.h"
#include "members.h"
#include "names.h"
#include "printer.h"
#include "property_kinds.h"

namespace tarngen {
namespace {

// Wraps the text in double quotes as it stands; nothing inside is escaped.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }
// An empty string, such as a property with no privilege, becomes a null pointer in the emitted
// record rather than an empty literal.
std::string QuoteOrNull(const std::string& s) { return s.empty() ? "nullptr" : Quote(s); }

// Internal symbols of one type's records: "kTarnCnxmgrConnectionState" + suffix.
std::string Local(const Type& t, const char* suffix) { return "k" + t.flatName + suffix; }

// Builds one unit's typeinfo source in a single Printer: Run fixes the order of the sections, and
// each per-kind method appends that type's class members, records and GetType specialization. It
// holds references to the model and unit, so both must outlive the emitter.
class TypeinfoEmitter {
public:
    TypeinfoEmitter(const Model& model, const Unit& unit) : _model(model), _unit(unit) {}

    // Order matters: header records come first because the later DataTypeInfo, EnumTypeInfo and
    // ManagedTypeInfo records take their addresses, and the shared kNoParams and kNoFaults lists
    // precede any method table that names them.
    std::string Run() {
        _out.Raw(Banner(_unit.source));
        Includes();
        // For a runtime unit the heading appears only when some type is not the runtime's, which
        // is exactly when the loop below prints at least one record.
        if (!_unit.runtime || HasOwnRecords(_unit)) _out.Raw("\n// Header records.\n");
        for (const Type* t : _unit.types)
            if (!t->runtime)  // the runtime's table defines its rows' records
                _out.Print("constinit const Orbit::TypeInfo $record$ = {$kind$, $wire$, $flat$, $version$};\n",
                           {{"record", t->record}, {"kind", KindExpression(t->kind)}, {"wire", Quote(t->wireName)},
                            {"flat", Quote(t->flatName)}, {"version", Quote(t->version)}});
        // Only a managed type's method table refers to the shared empty lists, so they are emitted
        // only when the unit has one.
        bool managed = false;
        for (const Type* t : _unit.types) managed = managed || t->kind == Kind::Managed;
        if (managed)
            _out.Raw("\nnamespace {\n// Shared by every method without parameters or declared faults.\n"
                     "constinit const Orbit::ParamInfo kNoParams[] = {{nullptr, 0, nullptr, Orbit::Flag::End, nullptr}};\n"
                     "constinit const Orbit::TypeInfo* const kNoFaults[] = {nullptr};\n}  // namespace\n");
        // Data objects and faults share one path; Kind::Data and Kind::Fault both fall to the
        // default case.
        for (const Type* t : _unit.types) {
            switch (t->kind) {
            case Kind::Enum: Enumeration(*t); break;
            case Kind::Managed: Managed(*t); break;
            default: DataObject(*t); break;
            }
        }
        // Runtime units get a function the runtime calls to register them; every other unit gets a
        // load-time loader object.
        if (_unit.runtime) RegisterFunction();
        else Loader();
        return _out.Text();
    }

private:
    // Collects the headers of every non-runtime unit whose types this unit's bases, properties,
    // parameters, results and declared faults name; the set drops duplicates and sorts them. The
    // unit's own header is seeded and then erased so that it is printed first and only once.
    void Includes() {
        std::set<std::string> headers = {_unit.header};
        auto note = [&](const TypeRef& ref) {
            // A reference without a type, or to a type of the runtime, adds no header.
            if (ref.type && !ref.type->runtime) headers.insert(ref.type->unit->header);
        };
        for (const Type* t : _unit.types) {
            if (t->base && !t->base->runtime) headers.insert(t->base->unit->header);
            for (const Property& p : t->properties) note(p.type);
            for (const Method& m : t->methods) {
                for (const Param& p : m.params) note(p.type);
                if (m.hasResult) note(m.result.type);
                // A declared fault is wrapped in a TypeRef so that the same rule as for other
                // references applies to it.
                for (const Type* f : m.faults) note(TypeRef{nullptr, f});
            }
        }
        headers.erase(_unit.header);
        _out.Print("#include \"$h$\"\n\n", {{"h", _unit.header}});
        for (const std::string& h : headers) _out.Print("#include \"$h$\"\n", {{"h", h}});
        // versions.h serves the loader's version-list call, which Loader emits under the same
        // condition (not standin, not runtime).
        if (!_unit.standin && !_unit.runtime) _out.Print("#include \"$h$\"\n", {{"h", LibraryFile(_model, "versions.h")}});
        // Registry.h declares the TypeMap used by RegisterFunction, which emits code under the
        // same condition.
        if (_unit.runtime && HasOwnRecords(_unit)) _out.Raw("#include \"orbit/Registry.h\"\n");
    }

    void Section(const Type& t) { _out.Print("\n// $kind$ $wire$\n", {{"kind", KindName(t.kind)}, {"wire", t.wireName}}); }
    static const char* KindName(Kind kind) {
        switch (kind) {
        case Kind::Enum: return "Enumeration";
        case Kind::Data: return "Data object";
        case Kind::Fault: return "Fault";
        case Kind::Managed: return "Managed object";
        }
        return "";
    }

    // One row per own property of t only, not of its base chain: name, privilege or nullptr, a
    // zero field, the type's record address, flags and version, closed by a null row flagged End.
    // Managed types use the same list.
    void PropertyList(const Type& t) {
        _out.Print("constinit const Orbit::PropertyInfo $list$[] = {\n", {{"list", Local(t, "Properties")}});
        for (const Property& p : t.properties)
            _out.Print("    {$name$, $privilege$, 0, $type$, $flags$, $version$},\n",
                       {{"name", Quote(p.name)}, {"privilege", QuoteOrNull(p.privilege)}, {"type", p.type.RecordAddress()},
                        {"flags", FlagsExpression(p.flags)}, {"version", Quote(p.version)}});
        _out.Raw("    {nullptr, nullptr, 0, nullptr, Orbit::Flag::End, nullptr},\n};\n");
    }

    // A catalogued base's type object is made first, so that walks up the base chain
    // (equality, differences, IsA) find it even before its loader registered it.
    static std::string WithBase(const Type& t, const std::string& creation) {
        // A missing or runtime base leaves the creation alone; otherwise a comma expression calls
        // the base's GetType first and discards it, e.g. "(Orbit::GetType<Tarn::Base>(),
        // Orbit::CreateType(&kTarnDerivedRecord))".
        if (!t.base || t.base->runtime) return creation;
        return "(Orbit::GetType<" + t.base->className + ">(), " + creation + ")";
    }

    // The function-local static creates the type object once, on the first call, and every later
    // call returns the same pointer.
    void GetTypeDefinition(const Type& t, const std::string& creation) {
        _out.Print("\ntemplate <>\nOrbit::Type* Orbit::GetType<$cls$>() {\n"
                   "    static Orbit::Type* const type = $creation$;\n"
                   "    return type;\n}\n",
                   {{"cls", t.className}, {"creation", creation}});
    }

    // ---- Data objects and faults ----

    void DataObject(const Type& t) {
        // RecordAccess is specialized before the DataTypeInfo record, which takes the addresses of
        // its static functions.
        Section(t);
        // The kinds are built once and passed to both ClassMembers and RecordFunctions, so both
        // see the properties in the same order.
        std::vector<std::unique_ptr<PropertyKind>> kinds;
        for (const Property& p : t.properties) kinds.push_back(MakePropertyKind(p));
        ClassMembers(t, kinds);
        RecordFunctions(t, kinds);
        _out.Raw("\nnamespace {\n");
        PropertyList(t);
        // The record links the header record, the base's record or nullptr for a root, the
        // property list and six RecordAccess functions.
        _out.Print("constinit const Orbit::DataTypeInfo $rec$ = {\n"
                   "    &$header$, $base$, $props$,\n"
                   "    &$access$::GetProperty, &$access$::SetProperty, &$access$::IsPropertySet,\n"
                   "    &$access$::UnsetProperty, &$access$::CreateInstance, &$access$::CreateArray};\n"
                   "}  // namespace\n",
                   {{"rec", Local(t, "Record")}, {"header", t.record}, {"base", t.base ? "&" + t.base->record : "nullptr"},
                    {"props", Local(t, "Properties")}, {"access", "Orbit::RecordAccess<" + t.className + ">"}});
        GetTypeDefinition(t, WithBase(t, "Orbit::CreateType(&" + Local(t, "Record") + ")"));
        // This explicit instantiation matches the extern template declaration in the detail
        // header, so DataArray code for this class is compiled here.
        _out.Print("\ntemplate class Orbit::DataArray<$cls$>;\n", {{"cls", t.className}});
    }

    void ClassMembers(const Type& t, const std::vector<std::unique_ptr<PropertyKind>>& kinds) {
        const std::string& cls = t.className;
        const std::string base = BaseClass(t);
        Printer::Vars vars = {{"cls", cls}, {"name", t.name}, {"base", base}};
        // Constructors: a class without members of its own has them inline.
        if (!kinds.empty()) {
            std::string defaults;
            for (const auto& k : kinds)
                if (!k->DefaultInit().empty()) defaults += (defaults.empty() ? " : " : ", ") + k->DefaultInit();
            vars["defaults"] = defaults;
            _out.Print("\n$cls$::$name$()$defaults$ {}\n", vars);
        } else {
            _out.Raw("\n");
        }
        // Full constructor: the base's properties first, then the own ones.
        std::vector<const Property*> chain = t.ChainProperties();
        if (!chain.empty()) {
            std::string params, baseArgs;
            // The chain holds the base's properties first; with 5 in the chain and 2 own, the
            // first 3 parameters go to the base constructor and the last 2 initialize members.
            std::size_t inherited = chain.size() - t.properties.size();
            for (std::size_t i = 0; i < chain.size(); ++i) {
                auto k = MakePropertyKind(*chain[i]);
                params += (i ? ", " : "") + k->ParamType() + " " + k->param;
                if (i < inherited) baseArgs += (i ? ", " : "") + k->param;
            }
            // With no inherited properties the base is default-constructed implicitly.
            std::string inits = inherited ? " : " + base + "(" + baseArgs + ")" : "";
            for (const auto& k : kinds) inits += (inits.empty() ? " : " : ", ") + names::Member(k->property.name) + "(" + k->param + ")";
            _out.Print("$cls$::$name$($params$)$inits$ {}\n", {{"cls", cls}, {"name", t.name}, {"params", params}, {"inits", inits}});
        }
        // Copy constructor: deep.
        if (!kinds.empty()) {
            // The base is copied from other first, then each own member through its kind's
            // CopyInit.
            std::string copies = " : " + base + "(other)";
            for (const auto& k : kinds) copies += ", " + k->CopyInit("other");
            vars["copies"] = copies;
            _out.Print("$cls$::$name$(const $name$& other)$copies$ {}\n"
                       "$cls$::~$name$() = default;\n",
                       vars);
        }
        for (const auto& k : kinds) k->OutOfLineDefinitions(_out, cls);
        // The base's own object size is replaced by the whole object's.
        vars["size"] = t.base ? base + "::_GetSize(f) - f(sizeof(" + base + ")) + f(sizeof($name$))" : "f(sizeof($name$))";
        _out.Print("Orbit::Type* $cls$::_GetType() const { return Orbit::GetType<$name$>(); }\n"
                   "Orbit::DataObjectType* $cls$::_GetDataType() const { return Orbit::GetDoType<$name$>(); }\n"
                   "Orbit::Any* $cls$::_Clone() const { return new $name$(*this); }\n"
                   "unsigned int $cls$::_GetSize(Orbit::SizeFunction f) const {\n",
                   vars);
        // The size text is used as part of the format, so the $name$ it contains is replaced by
        // this Print.
        _out.Print("    unsigned int size = " + vars["size"] + ";\n", vars);
        for (const auto& k : kinds)
            if (!k->SizeTerm().empty()) _out.Print("    $term$\n", {{"term", k->SizeTerm()}});
        _out.Raw("    return size;\n}\n");
        // Only the fault root defines the Exception constructor and destructor; a derived fault's
        // Exception inherits the constructors through the using-declaration in the header.
        if (IsFaultRoot(t)) {
            _out.Print("$cls$::Exception::Exception(const std::string& message, $name$* fault) : Kernite::Exception(message), _fault(fault) {}\n"
                       "$cls$::Exception::~Exception() = default;\n",
                       vars);
        }
        // Every fault, root or derived, defines its own Clone, Throw and CreateException, so the
        // thrown object is the Exception of the most derived class; its message is the type's
        // name.
        if (t.kind == Kind::Fault) {
            _out.Print("$cls$::Exception* $cls$::Exception::Clone() const { return new Exception(*this); }\n"
                       "void $cls$::Exception::Throw() const { throw Exception(*this); }\n"
                       "void $cls$::Throw() { throw Exception(_GetType()->GetName(), this); }\n"
                       "$cls$::Exception* $cls$::CreateException() { return new Exception(_GetType()->GetName(), this); }\n",
                       vars);
        }
    }

    void RecordFunctions(const Type& t, const std::vector<std::unique_ptr<PropertyKind>>& kinds) {
        // Hidden: only the records point to them, and every exported name slows the load.
        _out.Print("\n// The record functions reach the members directly.\n"
                   "template <>\nstruct __attribute__((visibility(\"hidden\"))) Orbit::RecordAccess<$cls$> {\n"
                   "    using T = $cls$;\n",
                   {{"cls", t.className}});
        // Each entry pairs a signature with the statement for indexes no case handles and the
        // PropertyKind function producing a property's case body, empty when that property needs
        // none.
        struct Fn { const char* signature; const char* fallback; std::string (PropertyKind::*body)() const; };
        const Fn functions[] = {
            {"void GetProperty(Orbit::DataObject* object, int index, void* value)", "", &PropertyKind::Get},
            {"void SetProperty(Orbit::DataObject* object, int index, const void* value)", "", &PropertyKind::Set},
            {"bool IsPropertySet(Orbit::DataObject* object, int index)", "return true;", &PropertyKind::IsSet},
            {"void UnsetProperty(Orbit::DataObject* object, int index)", "", &PropertyKind::Unset},
        };
        for (const Fn& fn : functions) {
            _out.Print("    static $sig$ {\n", {{"sig", fn.signature}});
            std::vector<std::pair<int, std::string>> cases;
            for (const auto& k : kinds) {
                std::string body = (k.get()->*fn.body)();
                // Cases are keyed by the property's stored index, not its position in the list.
                if (!body.empty()) cases.emplace_back(k->property.index, body);
            }
            // When no property contributes a body the function still narrows the object, casts
            // away the unused parameters (value only where the signature text names it) and, for
            // IsPropertySet, returns true.
            if (cases.empty()) {
                // Still narrows: an object of another class is refused.
                _out.Print("        Orbit::NarrowTarget<T, Orbit::DataObject>(object);\n"
                           "        (void)index;\n$unusedValue$",
                           {{"unusedValue", std::string(fn.signature).find("value") != std::string::npos ? "        (void)value;\n" : ""}});
                if (*fn.fallback) _out.Print("        $fallback$\n", {{"fallback", fn.fallback}});
            } else {
                _out.Raw("        T* self = Orbit::NarrowTarget<T, Orbit::DataObject>(object);\n        switch (index) {\n");
                // Only IsPropertySet has a fallback; its bodies become braced blocks and its
                // default returns true, while the other functions end every case with break.
                bool returns = *fn.fallback != 0;
                for (const auto& [index, body] : cases) {
                    if (returns) _out.Print("        case $i$: {\n            $body$\n        }\n", {{"i", std::to_string(index)}, {"body", body}});
                    else _out.Print("        case $i$: $body$ break;\n", {{"i", std::to_string(index)}, {"body", body}});
                }
                if (returns) _out.Print("        default: $fallback$\n        }\n", {{"fallback", fn.fallback}});
                else _out.Raw("        default: break;\n        }\n");
            }
            _out.Raw("    }\n");
        }
        // Both creators default-construct, so each data class needs the default constructor the
        // header declares.
        _out.Raw("    static Orbit::DataObject* CreateInstance() { return new T(); }\n"
                 "    static Orbit::Any* CreateArray() { return new Orbit::DataArray<T>(); }\n};\n");
    }

    // ---- Enumerations ----

    void Enumeration(const Type& t) {
        Section(t);
        // A nested enumeration's constants are static members of the outer class; a top-level
        // one's live in the enclosing namespace, e.g. "Tarn::Color" gives "Tarn::".
        std::string scope = t.outer ? t.outer->className + "::" : t.className.substr(0, t.className.rfind("::") + 2);
        for (const std::string& tag : t.tags)
            _out.Print("const char* const $scope$$constant$ = $tag$;\n",
                       {{"scope", scope}, {"constant", names::TagConstant(t.name, tag)}, {"tag", Quote(tag)}});
        // The array has one slot more than there are tags, e.g. 4 for 3 tags; the last is never
        // assigned and stays null from static zero-initialization.
        _out.Print("\nnamespace {\n"
                   "// Filled from the tag constants while the library loads, before the loader runs.\n"
                   "const char* $tags$[$n$];\n"
                   "constinit const Orbit::EnumTypeInfo $rec$ = {&$header$, $tags$};\n"
                   "}  // namespace\n",
                   {{"tags", Local(t, "Tags")}, {"n", std::to_string(t.tags.size() + 1)}, {"rec", Local(t, "Record")}, {"header", t.record}});
        // No WithBase here: an enumeration has no base.
        GetTypeDefinition(t, "Orbit::CreateEnumType<" + t.className + ">(&" + Local(t, "Record") + ")");
        // Array and Primitive instantiations match the extern template declarations in the detail
        // header.
        _out.Print("\ntemplate class Orbit::Array<$cls$>;\ntemplate class Orbit::Primitive<$cls$>;\ntemplate class Orbit::EnumTypeImpl<$cls$>;\n",
                   {{"cls", t.className}});
    }

    // ---- Managed objects ----

    void Managed(const Type& t) {
        Section(t);
        // The method-object array gets MemberCount()+1 entries; it is declared extern in the
        // detail header and its entries start null.
        Printer::Vars vars = {{"cls", t.className}, {"objects", names::MethodObjects(t.wireName)},
                              {"slots", std::to_string(t.MemberCount() + 1)}};
        _out.Print("Orbit::ManagedMethod* $objects$[$slots$];\n", vars);
        for (const Method& m : t.methods)
            _out.Print("const char* const $cls$::$constant$ = $value$;\n",
                       {{"cls", t.className}, {"constant", names::MethodConstant(m.name)}, {"value", Quote(t.wireName + "." + m.name)}});
        _out.Print("Orbit::Type* $cls$::_GetType() const { return Orbit::GetTypeHelper<$cls$, Orbit::ManagedObjectType>(); }\n", vars);

        _out.Raw("\nnamespace {\n");
        // The parameter and fault lists precede the method table, which names them.
        for (const Method& m : t.methods) MethodLists(t, m);
        _out.Print("constinit const Orbit::MethodInfo $list$[] = {\n", {{"list", Local(t, "Methods")}});
        for (const Method& m : t.methods) {
            std::string prefix = Local(t, "") + "_" + m.name;
            // The result is an inline ParamInfo named "result", with a null type and zero flags
            // when the method has none; methods without parameters or faults point at the shared
            // empty lists.
            _out.Print("    {$name$, $wsdl$, $privilege$, 0, {\"result\", 0, $rtype$, $rflags$, $rversion$}, $params$, $faults$, $flags$, $version$},\n",
                       {{"name", Quote(m.name)}, {"wsdl", Quote(m.wsdlName)}, {"privilege", QuoteOrNull(m.privilege)},
                        {"rtype", m.hasResult ? m.result.type.RecordAddress() : "nullptr"},
                        {"rflags", FlagsExpression(m.hasResult ? m.result.flags : 0)}, {"rversion", Quote(m.result.version)},
                        {"params", m.params.empty() ? "kNoParams" : prefix + "Params"},
                        {"faults", m.faults.empty() ? "kNoFaults" : prefix + "Faults"},
                        {"flags", MethodFlagsExpression(m.task)}, {"version", Quote(m.version)}});
        }
        _out.Raw("    {nullptr, nullptr, nullptr, 0, {nullptr, 0, nullptr, 0, nullptr}, nullptr, nullptr, 0, nullptr},\n};\n");
        PropertyList(t);
        // The dispatcher and the stub creator are defined before the ManagedTypeInfo record, which
        // takes both addresses.
        Dispatch(t);
        _out.Print("Orbit::ManagedObject* $create$(const std::string& id, Orbit::StubAdapter* adapter, Orbit::RequestContext* context) {\n"
                   "    return new $cls$Stub(id, adapter, context);\n}\n\n"
                   "constinit const Orbit::ManagedTypeInfo $rec$ = {\n"
                   "    &$header$, &$base$, $props$, $methods$,\n"
                   "    &$invoke$, &$create$, $objects$};\n"
                   "}  // namespace\n",
                   {{"create", "Create" + t.flatName + "Stub"}, {"cls", t.className}, {"rec", Local(t, "Record")},
                    {"header", t.record}, {"base", t.base->record}, {"props", Local(t, "Properties")},
                    {"methods", Local(t, "Methods")}, {"invoke", "Invoke" + t.flatName}, {"objects", vars["objects"]}});
        GetTypeDefinition(t, WithBase(t, "Orbit::CreateType(&" + Local(t, "Record") + ")"));
    }

    // Lists are named from the type's local prefix and the method name, e.g. a method Connect
    // gives "..._ConnectParams" and "..._ConnectFaults".
    void MethodLists(const Type& t, const Method& m) {
        std::string prefix = Local(t, "") + "_" + m.name;
        if (!m.params.empty()) {
            _out.Print("constinit const Orbit::ParamInfo $list$[] = {\n", {{"list", prefix + "Params"}});
            for (const Param& p : m.params)
                _out.Print("    {$name$, 0, $type$, $flags$, $version$},\n",
                           {{"name", Quote(p.name)}, {"type", p.type.RecordAddress()}, {"flags", FlagsExpression(p.flags)},
                            {"version", Quote(p.version)}});
            _out.Raw("    {nullptr, 0, nullptr, Orbit::Flag::End, nullptr},\n};\n");
        }
        if (!m.faults.empty()) {
            std::string faults;
            for (const Type* f : m.faults) faults += "&" + f->record + ", ";
            // Holds each declared fault's header record followed by a null terminator.
            _out.Print("constinit const Orbit::TypeInfo* const $list$[] = {$faults$nullptr};\n", {{"list", prefix + "Faults"}, {"faults", faults}});
        }
    }

    // invokeMember: narrow the target and each argument in parameter order, call, box the result.
    void Dispatch(const Type& t) {
        // The result is cleared first, so a void member or an unknown index leaves it null.
        _out.Print("\nvoid Invoke$flat$(Orbit::ManagedObject* target, int index, Kernite::RefVector<Orbit::Any>& args,\n"
                   "    Kernite::Ref<Orbit::Any>& result) {\n"
                   "    result = nullptr;\n"
                   "    $cls$* self = Orbit::NarrowTarget<$cls$, Orbit::ManagedObject>(target);\n",
                   {{"flat", t.flatName}, {"cls", t.className}});
        std::vector<Member> members = MembersOf(t);
        if (members.empty()) {
            // With no members the parameters are cast to void so the generated function compiles
            // without unused warnings.
            _out.Raw("    (void)self;\n    (void)index;\n    (void)args;\n}\n\n");
            return;
        }
        _out.Raw("    switch (index) {\n");
        for (const Member& m : members) {
            // The case number is the member's memberNumber, and the argument count is checked
            // before any argument is unboxed.
            _out.Print("    case $n$: {  // $label$\n        Orbit::CheckArgumentCount(args, $count$);\n",
                       {{"n", std::to_string(m.memberNumber)}, {"label", m.label}, {"count", std::to_string(m.params.size())}});
            // UnboxArguments prints the unboxing statements and returns the argument list text for
            // the call.
            std::string call = UnboxArguments(_out, m, "        ");
            Printer::Vars vars = {{"op", m.operation}, {"call", call}, {"type", m.resultType}};
            switch (m.delivery) {
            case Delivery::Void: _out.Print("        self->$op$($call$);\n", vars); break;
            // A by-value result is boxed in a Primitive; a RefOut member instead receives a Ref as
            // trailing out parameter, preceded by a comma only when other arguments exist.
            case Delivery::ByValue: _out.Print("        result = new Orbit::Primitive<$type$>(self->$op$($call$));\n", vars); break;
            case Delivery::RefOut:
                vars["sep"] = call.empty() ? "" : ", ";
                _out.Print("        Kernite::Ref<$type$> value;\n        self->$op$($call$$sep$value);\n        result = value;\n", vars);
                break;
            }
            _out.Raw("        break;\n    }\n");
        }
        // An index that matches no member does nothing and leaves the result null.
        _out.Raw("    default:\n        break;\n    }\n}\n\n");
    }

    // ---- Loader ----

    // The runtime's own types: registered when the runtime asks, not when it loads.
    void RegisterFunction() {
        // Nothing is emitted when every type belongs to the runtime's table, matching the detail
        // header, which declares this function only under the same test.
        if (!HasOwnRecords(_unit)) return;
        _out.Print("\nvoid Orbit::$register$(Orbit::TypeMap* typeMap) {\n", {{"register", names::RegisterFunction(_unit.name)}});
        for (const Type* t : _unit.RegistrationOrder())
            if (!t->runtime) _out.Print("    typeMap->AddType(Orbit::GetType<$cls$>());\n", {{"cls", t->className}});
        _out.Raw("}\n");
    }

    void Loader() {
        // The path appears only in the assertion messages, as the unit's source path plus
        // "/typeinfo".
        Printer::Vars vars = {{"loader", _unit.loaderClass}, {"path", Quote(_unit.sourcePath + "/typeinfo")},
                              {"versions", VersionsFunction(_model)}};
        _out.Print("\nOrbit::$loader$::$loader$() {\n", vars);
        // A standin unit skips the version map, as Includes skips versions.h for it.
        if (!_unit.standin) {
            _out.Print("    Orbit::VersionMap* versionMap = Orbit::GetVersionMap();\n"
                       "    KERNITE_ASSERT_AT(versionMap != nullptr, \"versionMap != __null\", $path$, __LINE__);\n"
                       "    $versions$(versionMap);\n",
                       vars);
        }
        _out.Print("    Orbit::TypeMap* typeMap = Orbit::GetTypeMap();\n"
                   "    KERNITE_ASSERT_AT(typeMap != nullptr, \"typeMap != __null\", $path$, __LINE__);\n",
                   vars);
        for (const Type* t : _unit.RegistrationOrder())
            _out.Print("    typeMap->AddType(Orbit::GetType<$cls$>());\n", {{"cls", t->className}});
        _out.Print("}\n\nOrbit::$loader$::~$loader$() {}\n", vars);

        // Priorities make the loaders of one library run in catalogue order, whatever
        // order the linker gives the sources.
        vars["priority"] = std::to_string((_unit.standin ? 1000 : 2000) + _unit.loadOrder);
        _out.Raw("\nnamespace {\n");
        bool tags = false;
        for (const Type* t : _unit.types) tags = tags || t->kind == Kind::Enum;
        // TagTables has the same priority as sLoader and is defined before it in this source,
        // which keeps tag filling ahead of registration.
        if (tags) {
            _out.Raw("struct TagTables {\n    TagTables() {\n");
            for (const Type* t : _unit.types) {
                if (t->kind != Kind::Enum) continue;
                // Same scope rule as in Enumeration, so the names resolve to the constants defined
                // there.
                std::string scope = t->outer ? t->outer->className + "::" : t->className.substr(0, t->className.rfind("::") + 2);
                for (std::size_t i = 0; i < t->tags.size(); ++i)
                    _out.Print("        $tags$[$i$] = $scope$$constant$;\n",
                               {{"tags", Local(*t, "Tags")}, {"i", std::to_string(i)}, {"scope", scope},
                                {"constant", names::TagConstant(t->name, t->tags[i])}});
            }
            _out.Print("    }\n};\nTagTables sTagTables __attribute__((init_priority($priority$)));\n", vars);
        }
        _out.Print("Orbit::$loader$ sLoader __attribute__((init_priority($priority$)));\n}  // namespace\n", vars);
    }

    // Model and unit are borrowed; _out accumulates all of Run's text.
    const Model& _model;
    const Unit& _unit;
    Printer _out;
};

}  // namespace

// The emitter is a temporary; model and unit only need to outlive this call.
std::string EmitTypeinfo(const Model& model, const Unit& unit) { return TypeinfoEmitter(model, unit).Run(); }

}  // namespace tarngen
