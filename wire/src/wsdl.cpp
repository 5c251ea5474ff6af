/*
 * Writes a WSDL document for one version's SOAP operations, in the document/literal style, from
 * that version's Schema. WriteWsdl builds a WsdlWriter over the schema and a stream, and Write
 * emits its sections in a fixed order. The types section comes first, with the simple and complex
 * types, then each method's request and response elements, then one element per fault. After it
 * come the messages, the port type with each operation's faults, the binding, and the service with
 * its address. Every cross-reference uses the "t:" prefix, which is bound to the schema's
 * namespace.
 */
#include "orbit/wire/Wsdl.h"

#include <set>
#include <string>

#include "encoder.h"
#include "orbit/wire/Codec.h"
#include "orbit/wire/Faults.h"
#include "schema.h"

namespace Orbit::Wire {
namespace {

class WsdlWriter {
public:
    WsdlWriter(const Schema& schema, std::ostream& out) : _schema(schema), _out(out) {}

    void Write(std::string_view address) {
        const std::string& ns = _schema.Namespace();
        // The service name is whatever follows the namespace's first colon, so "urn:vim25" gives
        // "vim25". With no colon, find returns npos, npos + 1 wraps to 0, and the whole namespace
        // is the name.
        const std::string name = ns.substr(ns.find(':') + 1);
        _out << R"(<?xml version="1.0" encoding="UTF-8"?>)" << '\n'
             << R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/")"
             << " xmlns:xsd=\"" << kXsdNamespace << "\" xmlns:t=\"" << ns << "\" targetNamespace=\"" << ns
             << "\" name=\"" << name << "\">\n<types>\n<xsd:schema targetNamespace=\"" << ns
             << "\" elementFormDefault=\"qualified\">\n";
        Types();
        Elements();
        _out << "</xsd:schema>\n</types>\n";
        Messages();
        Operations(name);
        _out << "<service name=\"" << name << "Service\"><port name=\"" << name << "Port\" binding=\"t:" << name
             << "Binding\"><soap:address location=\"";
        if (address.empty()) _out << "http://localhost/" << name;
        else _out << address;
        _out << "\"/></port></service>\n"
             << "</definitions>\n";
    }

private:
    // The schema name of a member's item type; enumerations the version does not
    // see travel as their tags.
    std::string TypeName(const Slot& slot) const {
        const std::string& name = _schema.XsiName(slot.type);
        return name.empty() ? "xsd:string" : name;
    }

    void Element(const Slot& slot) {
        _out << "<xsd:element name=\"" << slot.name << "\" type=\"" << TypeName(slot) << '"';
        // An array may have no items, so it gets minOccurs 0 just as an optional member does; only
        // an array also gets an unbounded maxOccurs.
        if (slot.optional || slot.array) _out << " minOccurs=\"0\"";
        if (slot.array) _out << " maxOccurs=\"unbounded\"";
        _out << "/>";
    }

    void Types() {
        // methodName and the MoRef type are written ahead of the schema's own types. Every method
        // element types its target by MoRef: a string body with a required moType attribute.
        _out << "<xsd:simpleType name=\"methodName\"><xsd:restriction base=\"xsd:string\"/></xsd:simpleType>\n"
             << "<xsd:complexType name=\"" << GetType<MoRef>()->GetName()
             << "\"><xsd:simpleContent><xsd:extension base=\"xsd:string\">"
             << "<xsd:attribute name=\"moType\" type=\"xsd:string\" use=\"required\"/>"
             << "</xsd:extension></xsd:simpleContent></xsd:complexType>\n";
        for (const EnumType* e : _schema.Enums()) {
            _out << "<xsd:simpleType name=\"" << e->GetName() << "\"><xsd:restriction base=\"xsd:string\">";
            std::vector<std::string> tags;
            e->GetEnumTags(tags);
            for (const std::string& tag : tags) _out << "<xsd:enumeration value=\"" << tag << "\"/>";
            _out << "</xsd:restriction></xsd:simpleType>\n";
        }
        for (const DataTable* table : _schema.DataTables()) DataType(*table);
        // Each array item type gets a wrapper complex type named by the array type's flat name. It
        // holds one repeated element named after the value slot the schema keeps for that item.
        for (Type* item : _schema.ArrayItemTypes()) {
            const Slot* slot = _schema.ValueSlot(item);
            _out << "<xsd:complexType name=\"" << item->GetArrayType()->GetFlatName() << "\"><xsd:sequence>"
                 << "<xsd:element name=\"" << slot->name << "\" type=\"" << TypeName(*slot)
                 << "\" minOccurs=\"0\" maxOccurs=\"unbounded\"/></xsd:sequence></xsd:complexType>\n";
        }
    }

    // Own properties only; the base's come by extension.
    void DataType(const DataTable& table) {
        const DataObjectType* base = table.type->GetBaseDataType();
        // A base the version does not see gives no extension, so the type is written as a plain
        // sequence. The extension names the base table's written type, which is the name the
        // version uses for it.
        const DataTable* visibleBase = base ? _schema.Data(base) : nullptr;
        _out << "<xsd:complexType name=\"" << table.type->GetName() << "\">";
        if (visibleBase != nullptr)
            _out << "<xsd:complexContent><xsd:extension base=\"t:" << visibleBase->written->GetName() << "\">";
        _out << "<xsd:sequence>";
        for (const Slot& slot : table.properties)
            if (slot.info == table.type->GetDataTypeInfo()) Element(slot);
        _out << "</xsd:sequence>";
        if (visibleBase != nullptr) _out << "</xsd:extension></xsd:complexContent>";
        _out << "</xsd:complexType>\n";
    }

    void Elements() {
        for (const MethodTable* method : _schema.Methods()) {
            // Every request element starts with a required target element. Parameters that are not
            // visible are left out of the schema entirely.
            _out << "<xsd:element name=\"" << method->element << "\"><xsd:complexType><xsd:sequence>"
                 << "<xsd:element name=\"target\" type=\"t:" << GetType<MoRef>()->GetName() << "\"/>";
            for (const Slot& param : method->params)
                if (param.visible) Element(param);
            _out << "</xsd:sequence></xsd:complexType></xsd:element>\n"
                 << "<xsd:element name=\"" << method->element << "Response\"><xsd:complexType><xsd:sequence>";
            for (const Slot& result : method->results) Element(result);
            _out << "</xsd:sequence></xsd:complexType></xsd:element>\n";
        }
        // Faults() returns a std::set, so each fault element is written once and in sorted order;
        // Messages relies on the same set for its fault messages.
        for (const std::string& fault : Faults())
            _out << "<xsd:element name=\"" << fault << "\" type=\"t:" << fault << "\"/>\n";
    }

    // Every fault class the version sees, by wire name.
    std::set<std::string> Faults() const {
        std::set<std::string> names;
        for (const DataTable* table : _schema.DataTables())
            if (table->type->IsA(GetType<MethodFault>())) names.insert(table->type->GetName());
        return names;
    }

    // Every fault a server may send for an operation, under the element it writes:
    // the wire's own, NotAuthorized for a privileged member, and each fault the
    // method declares as the version names it, with its subclasses.
    std::set<std::string> FaultsOf(const MethodTable& method) const {
        std::set<std::string> names;
        // InvalidRequest is never offered as an operation's fault, even though it is one of the
        // wire's own fault types.
        for (Type* fault : WireFaultTypes())
            if (fault != GetType<InvalidRequest>()) names.insert(fault->GetName());
        // A method with no privilege cannot be refused for lack of one, so NotAuthorized is
        // removed from its list.
        if (method.method->GetPrivilege() == nullptr) names.erase(GetType<NotAuthorized>()->GetName());
        for (const TypeInfo* declared : method.method->GetFaults()) {
            // A declared fault the version knows by another name adds that written name. Every
            // visible table whose type IsA the declared one then adds its own name, and the set
            // drops repeats.
            Type* type = FindType(declared);
            if (const DataTable* table = _schema.Data(type)) names.insert(table->written->GetName());
            for (const DataTable* table : _schema.DataTables())
                if (table->type->IsA(type)) names.insert(table->type->GetName());
        }
        return names;
    }

    void Messages() {
        for (const MethodTable* method : _schema.Methods())
            _out << "<message name=\"" << method->element << "Request\"><part name=\"parameters\" element=\"t:"
                 << method->element << "\"/></message>\n<message name=\"" << method->element
                 << "Response\"><part name=\"parameters\" element=\"t:" << method->element
                 << "Response\"/></message>\n";
        for (const std::string& fault : Faults())
            _out << "<message name=\"" << fault << "Fault\"><part name=\"fault\" element=\"t:" << fault
                 << "\"/></message>\n";
    }

    void Operations(const std::string& name) {
        _out << "<portType name=\"" << name << "PortType\">\n";
        for (const MethodTable* method : _schema.Methods()) {
            _out << "<operation name=\"" << method->element << "\"><input message=\"t:" << method->element
                 << "Request\"/><output message=\"t:" << method->element << "Response\"/>";
            for (const std::string& fault : FaultsOf(*method))
                _out << "<fault name=\"" << fault << "\" message=\"t:" << fault << "Fault\"/>";
            _out << "</operation>\n";
        }
        _out << "</portType>\n<binding name=\"" << name << "Binding\" type=\"t:" << name << "PortType\">"
             << "<soap:binding style=\"document\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n";
        // Every operation carries the same SOAPAction, the one that names this version, so the
        // action selects the version rather than the operation.
        const std::string action = SoapAction(_schema.GetVersion());
        for (const MethodTable* method : _schema.Methods()) {
            _out << "<operation name=\"" << method->element << "\"><soap:operation soapAction=\"" << action
                 << "\" style=\"document\"/><input><soap:body use=\"literal\"/></input>"
                 << "<output><soap:body use=\"literal\"/></output>";
            // FaultsOf is computed again for the binding. Because the set is ordered, the binding
            // lists the same faults in the same order as the port type.
            for (const std::string& fault : FaultsOf(*method))
                _out << "<fault name=\"" << fault << "\"><soap:fault name=\"" << fault << "\" use=\"literal\"/></fault>";
            _out << "</operation>\n";
        }
        _out << "</binding>\n";
    }

    const Schema& _schema;
    std::ostream& _out;
};

}  // namespace

void WriteWsdl(const Version& version, std::ostream& out, std::string_view address) {
    WsdlWriter(Schema::For(version), out).Write(address);
}

}  // namespace Orbit::Wire
