// The hosted objects, their properties read live and their methods as forms, all
// made from what the server's records say for the version chosen. Calls go to the
// JSON endpoint of the page's own origin, with the token of the page's memory.
"use strict";

const Browse = (() => {
  const $ = id => document.getElementById(id);
  const token = () => $("token").value.trim();
  const headers = (more = {}) => (token() ? { ...more, Authorization: "Bearer " + token() } : more);
  const el = (tag, attributes = {}, ...children) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes)) {
      if (k === "text") e.textContent = v;
      else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v);
    }
    e.append(...children);
    return e;
  };

  // The service path: the console is served below it.
  const service = location.pathname.replace(/\/console\/?$/, "");
  let version = "";
  let hosted = [];                 // [{_type, id}]
  let drawnObjects = "";          // the version and the objects listed now
  let shownObjects = 0, shownObject = 0;  // the latest of each view asked for: only it is drawn
  const described = new Map();    // version + name -> the records' description, or null

  async function describe(name) {
    const key = version + " " + name;
    if (!described.has(key)) {
      const answer = await fetch(`${service}/json?describe=${encodeURIComponent(name)}&version=${encodeURIComponent(version)}`,
                                 { credentials: "omit" });
      described.set(key, answer.ok ? await answer.json() : null);
    }
    return described.get(key);
  }

  // A call; answers {ok, value} or {ok: false, fault}.
  async function call(type, id, member, args) {
    const query = new URLSearchParams({ version, type, id, member });
    const answer = await fetch(`${service}/json?${query}`, {
      method: "POST", credentials: "omit", body: JSON.stringify(args),
      headers: headers({ "Content-Type": "application/json" }),
    });
    const text = await answer.text();
    let value;
    try { value = JSON.parse(text); } catch { value = { _type: "HTTP " + answer.status, msg: text.trim() }; }
    return answer.ok ? { ok: true, value } : { ok: false, fault: value };
  }

  // ---- Values as trees, faults as their class, message and path ----

  function tree(value) {
    if (value === null || typeof value !== "object") return el("span", { class: "leaf", text: JSON.stringify(value) });
    const entries = Array.isArray(value) ? value.map((v, i) => [`[${i}]`, v]) : Object.entries(value);
    if (!entries.length) return el("span", { class: "leaf", text: Array.isArray(value) ? "[]" : "{}" });
    return el("ul", { class: "tree" }, ...entries.map(([k, v]) => el("li", {}, el("span", { class: "key", text: k + ": " }), tree(v))));
  }

  function fault(f) {
    return el("div", { class: "fault" },
      el("div", { class: "fault-class", text: f._type || "fault" }),
      el("div", { class: "fault-msg", text: f.msg || "" }),
      f.path ? el("div", { class: "fault-path", text: "at " + f.path }) : "");
  }

  function outcome(into, answer) {
    into.replaceChildren(answer.ok ? tree(answer.value) : fault(answer.fault));
  }

  // ---- Fields by kind; each has read(): the value typed, or undefined when unset ----

  const scalars = {
    string: () => textField(v => v),
    methodName: () => textField(v => v),
    long: () => textField(v => v),  // digits as text: the server reads what JSON numbers would round
    int: () => textField(v => (/^-?\d+$/.test(v.trim()) ? Number(v) : v)),
    double: () => textField(v => (v.trim() !== "" && !isNaN(Number(v)) ? Number(v) : v)),
    dateTime: () => textField(v => v, "2026-12-06T09:49:01Z"),
    anyType: () => textField(v => JSON.parse(v), '{"_type": "string", "value": "..."}'),
    boolean: () => {
      const box = el("input", { type: "checkbox" });
      return { element: box, input: box, read: () => box.checked };
    },
  };

  function textField(convert, placeholder = "") {
    const input = el("input", { type: "text", placeholder });
    return { element: input, input, read: () => convert(input.value) };
  }

  function referenceField(type) {
    const choice = el("select", {});
    const fitting = hosted.filter(o => type === "strata.ManagedObject" || o._type === type);
    for (const o of fitting.length ? fitting : hosted)
      choice.append(el("option", { value: JSON.stringify(o), text: `${o.id} (${o._type})` }));
    return { element: choice, input: choice, read: () => JSON.parse(choice.value) };
  }

  // A data object: a choice of class (the declared one and those derived from it),
  // then its properties, remade when the class changes.
  async function dataField(description, path) {
    const box = el("fieldset", { class: "data" });
    const classes = [description.name, ...(description.subclasses || [])];
    const choice = el("select", { "data-path": path + "/_type" }, ...classes.map(c => el("option", { value: c, text: c })));
    const body = el("div", {});
    box.append(el("legend", {}, choice), body);
    let fields = [];
    async function remake() {
      const chosen = choice.value === description.name ? description : await describe(choice.value);
      fields = [];
      const rows = [];
      for (const property of chosen.properties) {
        const field = await memberField(property, path + "/" + property.name);
        fields.push([property.name, field]);
        rows.push(el("label", { class: "row" }, el("span", { class: "name", text: property.name }), field.element));
      }
      body.replaceChildren(...rows);
    }
    choice.addEventListener("change", remake);
    await remake();
    return {
      element: box,
      read: () => {
        const value = choice.value === description.name ? {} : { _type: choice.value };
        for (const [name, field] of fields) {
          const v = field.read();
          if (v !== undefined) value[name] = v;
        }
        return value;
      },
    };
  }

  async function typeField(type, path) {
    if (scalars[type]) return scalars[type]();
    if (type === "strata.ManagedObject" || type === "ManagedObjectReference") return referenceField("strata.ManagedObject");
    const description = await describe(type);
    if (!description) return textField(v => JSON.parse(v), "JSON");
    if (description.kind === "enum") {
      const choice = el("select", {}, ...description.tags.map(t => el("option", { value: t, text: t })));
      return { element: choice, input: choice, read: () => choice.value };
    }
    if (description.kind === "managed") return referenceField(type);
    return dataField(description, path);
  }

  // An array: items that can be added and removed.
  function arrayField(itemType, path) {
    const items = [];
    const list = el("ol", { class: "items" });
    const add = el("button", { type: "button", class: "add", "data-path": path, text: "+ item" });
    add.addEventListener("click", async () => {
      const field = await typeField(itemType, `${path}/${items.length}`);
      if (field.input) field.input.setAttribute("data-path", `${path}/${items.length}`);
      const entry = { field };
      const row = el("li", {}, field.element, el("button", {
        type: "button", class: "remove", text: "−",
        onclick: () => { items.splice(items.indexOf(entry), 1); row.remove(); },
      }));
      items.push(entry);
      list.append(row);
    });
    return { element: el("div", { class: "array" }, list, add), read: () => items.map(i => i.field.read()) };
  }

  // A property or parameter: by kind, an array of them, and unset when optional. An
  // optional one is made when first set, since a type may hold itself.
  async function memberField(member, path) {
    const make = async () => {
      const field = member.type.endsWith("[]") ? arrayField(member.type.slice(0, -2), path)
                                               : await typeField(member.type, path);
      if (field.input) field.input.setAttribute("data-path", path);
      return field;
    };
    if (!member.optional) return make();
    const set = el("input", { type: "checkbox", class: "set", "data-path": path, title: "set" });
    const holder = el("span", { class: "unset" });
    let field = null;
    set.addEventListener("change", async () => {
      if (set.checked && !field) {
        field = await make();
        holder.append(field.element);
      }
      holder.classList.toggle("unset", !set.checked);
    });
    return { element: el("span", {}, set, holder), read: () => (set.checked && field ? field.read() : undefined) };
  }

  // ---- One object: its properties read live, its methods as forms ----

  async function follow(task, into) {
    for (;;) {
      const answer = await call(task._type, task.id, "info", {});
      if (!answer.ok) return outcome(into, answer);
      const info = answer.value;
      const ended = info.state === "success" || info.state === "error";
      into.replaceChildren(el("div", { class: "task", text: `${task.id}: ${info.state}` +
                                       (info.progress !== undefined ? ` ${info.progress}%` : "") }),
                           info.fault ? fault(info.fault) : tree(ended ? info.result ?? null : info));
      if (ended) return into.setAttribute("data-ended", info.state);
      await new Promise(r => setTimeout(r, 300));
    }
  }

  async function methodForm(object, description) {
    const fields = [];
    const rows = [];
    for (const parameter of description.parameters) {
      const field = await memberField(parameter, "/" + parameter.name);
      fields.push([parameter.name, field]);
      rows.push(el("label", { class: "row" }, el("span", { class: "name", text: parameter.name }), field.element));
    }
    const result = el("div", { class: "result" });
    const run = el("button", { type: "button", class: "call", text: "Call" });
    run.addEventListener("click", async () => {
      const args = {};
      try {
        for (const [name, field] of fields) {
          const v = field.read();
          if (v !== undefined) args[name] = v;
        }
      } catch (e) {
        return result.replaceChildren(fault({ _type: "not sent", msg: e.message }));
      }
      result.replaceChildren("calling…");
      const answer = await call(object._type, object.id, description.operation, args);
      if (answer.ok && description.kind === "task method" && answer.value) return follow(answer.value, result);
      outcome(result, answer);
    });
    const short = description.name.slice(description.name.lastIndexOf(".") + 1);
    return el("details", { class: "member", "data-member": short },
      el("summary", { text: short + (description.kind === "task method" ? " (task)" : "") +
                              (description.privilege ? ` — ${description.privilege}` : "") }),
      ...rows, run, result);
  }

  async function showObject(object) {
    const shown = $("object");
    shown.hidden = false;
    shown.removeAttribute("data-id");  // set again once shown whole
    const asked = ++shownObject;
    $("object-title").textContent = `${object.id} (${object._type})`;
    const type = await describe(object._type);
    const properties = el("table", { id: "properties" });
    const methods = el("div", { id: "methods" });
    for (const name of type ? type.members : []) {
      const member = await describe(name);
      if (!member) continue;
      if (member.kind === "property") {
        const value = el("td", { class: "value" });
        const short = name.slice(name.lastIndexOf(".") + 1);
        properties.append(el("tr", { "data-property": short }, el("th", { text: short }), value));
        call(object._type, object.id, member.operation, {}).then(a => outcome(value, a));
      } else {
        methods.append(await methodForm(object, member));
      }
    }
    if (asked !== shownObject) return;
    $("object-body").replaceChildren(el("h3", { text: "Properties" }), properties, el("h3", { text: "Methods" }), methods);
    shown.setAttribute("data-id", object.id);
  }

  // ---- The objects by type, as the version sees them ----

  async function showObjects() {
    const asked = ++shownObjects;
    const answer = await fetch(service + "?objects", { headers: headers(), credentials: "omit", cache: "no-store" });
    const list = $("objects-list");
    if (asked !== shownObjects) return;
    if (!answer.ok) {
      drawnObjects = "";
      list.replaceChildren(fault(await answer.json().catch(() => ({ msg: "HTTP " + answer.status }))));
      return;
    }
    hosted = await answer.json();
    // The same objects for the same version: the buttons drawn stay (a click on one may be on its way).
    const drawing = version + JSON.stringify(hosted);
    if (drawing === drawnObjects) return;
    const byType = new Map();
    for (const o of hosted) byType.set(o._type, [...(byType.get(o._type) || []), o]);
    const groups = [];
    for (const [type, objects] of [...byType.entries()].sort()) {
      if (!(await describe(type))) continue;  // a type the version does not see
      groups.push(el("li", {}, el("span", { class: "type", text: type }), " ",
        ...objects.map(o => el("button", { type: "button", class: "object", "data-id": o.id, text: o.id,
                                           onclick: () => showObject(o) }))));
    }
    if (asked !== shownObjects) return;
    drawnObjects = drawing;
    list.replaceChildren(...groups);
    list.setAttribute("data-version", version);
  }

  async function start() {
    const versions = await (await fetch(service + "?versions", { credentials: "omit" })).json();
    const choice = $("version");
    choice.replaceChildren(...versions.map(v => el("option", { value: v.name, text: `${v.name} (${v.versionId})` })));
    // The newest sees the most.
    choice.value = versions.reduce((a, b) => (b.includes.length > a.includes.length ? b : a)).name;
    version = choice.value;
    const refresh = () => {
      version = choice.value;
      ++shownObject;  // an object being drawn for the version before is dropped
      $("object").hidden = true;
      showObjects();
    };
    choice.addEventListener("change", refresh);
    $("token").addEventListener("change", refresh);
    $("objects-reload").addEventListener("click", refresh);
    refresh();
  }

  return { start };
})();

document.addEventListener("DOMContentLoaded", Browse.start);
