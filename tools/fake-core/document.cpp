/*
 * Checks a configuration document and reports the first fault as text, with an empty string for
 * none. The tags of outbounds and endpoints are gathered first, then the route check adds those of
 * the rule-sets, and the DNS check looks up its references in both. That order matters, because a
 * reference is only found in a set already filled. Reading the controller's secret is separate and
 * doesn't rely on the checks having passed.
 */
#include "document.h"

#include <set>

#include "base/format.h"
#include "base/fs.h"

namespace tv::fakecore {

namespace {

using Tags = std::set<std::string>;

std::string text(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  // A value of another type reads the same as a missing one, so a numeric tag is reported as
  // missing.
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Collects the tags of a list of objects that each need a "type" and a unique "tag" (inbounds
// may go without a tag).
std::string collectTagged(const Json& doc, const char* list, bool required, Tags& tags,
                          bool tagOptional = false) {
  const auto it = doc.find(list);
  if (it == doc.end()) return required ? tv::sprintf("missing %q", list) : "";
  if (!it->is_array()) return tv::sprintf("%q is not a list", list);
  for (const auto& item : *it) {
    if (!item.is_object()) return tv::sprintf("%q holds a member that is not an object", list);
    const std::string tag = text(item, "tag");
    // The type is tested before the tag, so even an item allowed to go without a tag needs a type.
    if (text(item, "type").empty()) return tv::sprintf("%s[%q]: missing type", list, tag);
    if (tag.empty()) {
      if (tagOptional) continue;
      return tv::sprintf("%s: missing tag", list);
    }
    // The set may already hold tags from an earlier call, so a duplicate is also found across two
    // lists.
    if (!tags.insert(tag).second) return tv::sprintf("duplicate tag %q", tag);
  }
  return "";
}

// A "rule_set" reference is one tag or a list of tags.
std::string checkRuleSetRef(const Json& rule, const Tags& ruleSets) {
  const auto it = rule.find("rule_set");
  if (it == rule.end()) return "";
  std::vector<std::string> names;
  // A single tag becomes a list of one, so both forms share the lookup below. An empty list
  // passes.
  if (it->is_string()) {
    names.push_back(it->get<std::string>());
  } else if (it->is_array()) {
    for (const auto& n : *it) {
      if (!n.is_string()) return "rule_set reference is not a text";
      names.push_back(n.get<std::string>());
    }
  } else {
    return "rule_set reference is not a text or a list";
  }
  for (const auto& n : names) {
    if (!ruleSets.contains(n)) return tv::sprintf("rule-set not found: %s", n);
  }
  return "";
}

std::string checkRuleSets(const Json& route, Tags& ruleSets) {
  const auto it = route.find("rule_set");
  if (it == route.end()) return "";
  if (!it->is_array()) return "route.rule_set is not a list";
  for (const auto& def : *it) {
    if (!def.is_object()) return "route.rule_set holds a member that is not an object";
    const std::string tag = text(def, "tag");
    if (tag.empty()) return "route.rule_set: missing tag";
    if (!ruleSets.insert(tag).second) return tv::sprintf("duplicate rule-set tag %q", tag);
    // Only a local rule-set must name an existing file; for other types the tag is enough. A
    // relative path counts from the working directory, which main sets to the -D folder before
    // this check.
    if (text(def, "type") == "local") {
      const std::string path = text(def, "path");
      if (path.empty()) return tv::sprintf("rule-set %q: missing path", tag);
      if (!fileExists(path)) return tv::sprintf("rule-set %q: open %s: no such file", tag, path);
    }
  }
  return "";
}

std::string checkRoute(const Json& doc, const Tags& outbounds, Tags& ruleSets) {
  const auto it = doc.find("route");
  if (it == doc.end()) return "";
  if (!it->is_object()) return "route is not an object";
  // Runs before the rules are read and even when there are none, since the DNS check needs the
  // filled set too.
  if (auto e = checkRuleSets(*it, ruleSets); !e.empty()) return e;
  // A final that isn't text reads as "", which is never in the set because outbounds must have a
  // tag, so it is reported as not found.
  if (it->contains("final") && !outbounds.contains(text(*it, "final"))) {
    return tv::sprintf("route: final outbound not found: %s", text(*it, "final"));
  }
  const auto rules = it->find("rules");
  if (rules == it->end()) return "";
  if (!rules->is_array()) return "route.rules is not a list";
  for (const auto& rule : *rules) {
    if (!rule.is_object()) return "route.rules holds a member that is not an object";
    if (rule.contains("outbound") && !outbounds.contains(text(rule, "outbound"))) {
      return tv::sprintf("route rule: outbound not found: %s", text(rule, "outbound"));
    }
    if (auto e = checkRuleSetRef(rule, ruleSets); !e.empty()) return "route rule: " + e;
  }
  return "";
}

std::string checkDNS(const Json& doc, const Tags& outbounds, const Tags& ruleSets) {
  const auto it = doc.find("dns");
  if (it == doc.end()) return "";
  if (!it->is_object()) return "dns is not an object";
  Tags servers;
  if (auto e = collectTagged(*it, "servers", false, servers); !e.empty()) return "dns: " + e;
  // collectTagged has already shown that servers, if present, is a list of objects, so each can be
  // searched directly.
  for (const auto& s : it->value("servers", Json::array())) {
    if (s.contains("detour") && !outbounds.contains(text(s, "detour"))) {
      return tv::sprintf("dns server %q: detour not found: %s", text(s, "tag"), text(s, "detour"));
    }
  }
  // With no servers listed the set is empty, and any final named here fails.
  if (it->contains("final") && !servers.contains(text(*it, "final"))) {
    return tv::sprintf("dns: final server not found: %s", text(*it, "final"));
  }
  const auto rules = it->find("rules");
  if (rules == it->end()) return "";
  if (!rules->is_array()) return "dns.rules is not a list";
  for (const auto& rule : *rules) {
    if (!rule.is_object()) return "dns.rules holds a member that is not an object";
    if (rule.contains("server") && !servers.contains(text(rule, "server"))) {
      return tv::sprintf("dns rule: server not found: %s", text(rule, "server"));
    }
    if (auto e = checkRuleSetRef(rule, ruleSets); !e.empty()) return "dns rule: " + e;
  }
  return "";
}

std::string checkController(const Json& doc) {
  const Json* api = nullptr;
  if (auto e = doc.find("experimental"); e != doc.end() && e->is_object()) {
    // Points into the caller's document, without a copy. A wrong type at either level leaves it
    // null and counts as missing.
    if (auto c = e->find("clash_api"); c != e->end() && c->is_object()) api = &*c;
  }
  if (!api) return "missing experimental.clash_api";
  // The text must match exactly: the program listens on this fixed address, whatever the document
  // asks for.
  if (text(*api, "external_controller") != controllerAddress) {
    return tv::sprintf("clash_api: external_controller must be %q", controllerAddress);
  }
  if (text(*api, "secret").empty()) return "clash_api: missing secret";
  return "";
}

}  // namespace

std::string checkDocument(const Json& doc) {
  if (!doc.is_object()) return "the document is not an object";
  Tags inbounds, outbounds, ruleSets;
  if (auto e = collectTagged(doc, "inbounds", true, inbounds, true); !e.empty()) return e;
  // The call above has shown that inbounds exists and is a list, so at() can't throw.
  if (doc.at("inbounds").empty()) return "no inbound";
  if (auto e = collectTagged(doc, "outbounds", true, outbounds); !e.empty()) return e;
  // Endpoints go into the outbounds' set, so routes and detours may name either, and a tag used in
  // both lists is a duplicate.
  if (auto e = collectTagged(doc, "endpoints", false, outbounds); !e.empty()) return e;
  if (auto e = checkRoute(doc, outbounds, ruleSets); !e.empty()) return e;
  if (auto e = checkDNS(doc, outbounds, ruleSets); !e.empty()) return e;
  return checkController(doc);
}

std::string controllerSecret(const Json& doc) {
  // Tests each level itself, because main also calls this when the document's checks are skipped.
  // The "" returned for a missing secret makes the controller answer without authorization.
  if (!doc.is_object()) return "";
  const auto e = doc.find("experimental");
  if (e == doc.end() || !e->is_object()) return "";
  const auto c = e->find("clash_api");
  if (c == e->end() || !c->is_object()) return "";
  return text(*c, "secret");
}

}  // namespace tv::fakecore
