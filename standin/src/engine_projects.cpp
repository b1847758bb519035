// Opening, closing and switching projects.
#include "engine.h"

#include <algorithm>
#include <limits>

namespace velmo_standin {

namespace {

// Strips spaces, tabs, CR and LF at both ends, then one pair of surrounding double quotes: ` "a b"
// ` gives `a b`, and blanks inside the quotes stay.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

Project* Engine::currentProject() {
  // With no current project this records NoProject and returns null.
  if (current == nullptr) fail(code::NoProject, "No project is open", "project");
  return current;
}

int Engine::projectOpen(std::string_view commandLine, int* project) {
  if (project == nullptr) return fail(code::BadArgument, "ProjectOpen: the project output is null", "project");
  *project = 0;
  if (injected(commandLine)) return last_error.code;
  const std::string path(trimmed(commandLine));
  if (path.empty()) return fail(code::BadArgument, "The project command line is empty", "project");
  LoadError error;
  std::unique_ptr<Project> p = loadProject(path, error);
  if (p == nullptr) {
    ErrorEntry e;
    e.code = error.code;
    e.text = error.text;
    e.category = "project";
    e.file = path;
    e.line = error.line;
    e.column = error.column;
    return fail(e);
  }
  // Node numbers are handed out one after another and never reused. This check keeps nextNodeBase
  // plus the new node count within int.
  if (p->nodes.size() > size_t(std::numeric_limits<int>::max() - nextNodeBase)) {
    return fail(code::NumbersExhausted, "No node numbers left", "project");
  }
  p->id = nextProjectId++;
  // The untrimmed command line is stored, and projectSwitch compares against it exactly.
  p->commandLine = std::string(commandLine);
  p->nodeBase = nextNodeBase;
  nextNodeBase += static_cast<int>(p->nodes.size());
  *project = p->id;
  // The newly opened project becomes the current one.
  current = p.get();
  projects.push_back(std::move(p));
  return 1;
}

int Engine::projectClose(int id) {
  const auto it = std::find_if(projects.begin(), projects.end(), [&](const auto& p) {
    // id 0 selects the current project.
    return id == 0 ? p.get() == current : p->id == id;
  });
  if (it == projects.end()) {
    return id == 0 ? fail(code::NoProject, "No project is open", "project")
                   : fail(code::UnknownProject, "Unknown project " + std::to_string(id), "project");
  }
  if (injected((*it)->commandLine)) return last_error.code;
  Project* closing = it->get();
  // lastHandle and every handle of the closing project are dropped before the project is
  // destroyed.
  lastHandle = nullptr;
  std::erase_if(handles, [&](const auto& entry) { return entry.second.project == closing; });
  projects.erase(it);
  // If the closed project was current, the most recently opened remaining project becomes current.
  if (current == closing) current = projects.empty() ? nullptr : projects.back().get();
  return 1;
}

int Engine::projectSwitch(std::string_view commandLine) {
  // Searches newest first, so when two projects share a command line the later one is chosen.
  for (auto it = projects.rbegin(); it != projects.rend(); ++it) {
    if ((*it)->commandLine == commandLine) {
      current = it->get();
      return 1;
    }
  }
  return fail(code::UnknownProject, "No open project was opened as '" + std::string(commandLine) + "'", "project");
}

}  // namespace velmo_standin
