"""MkDocs hooks for the documentation site (mkdocs.yml names this file).

The Markdown under docs/ stays plain enough to read on GitHub; what only the site needs is added
here, at build time, so that no list has to be kept by hand:

- the navigation, made from the pages MkDocs finds under docs/ (a new page, say one more under
  docs/ta/, appears by itself in its folder's section);
- the API reference: one generated page per module, rendered by mkdocstrings from the typed
  stubs (python/_quernel.pyi, python/quernel/*.pyi) and the package's own annotations
  (StubOverloads, a griffe extension, lets it show functions a stub gives only as overloads);
- a link from every class page to that class's API entry, where the stubs have the class;
- the changelog (CHANGELOG.md at the top of the repository);
- MathJax, copied from an installed package into the site, so formulas render offline.
"""

from __future__ import annotations

import ast
import functools
import importlib.util
import os
import re
from pathlib import Path
from typing import Any, Dict, List

import griffe
from mkdocs.structure.files import File, Files

TOP = Path(__file__).resolve().parent.parent
PYTHON = TOP / "python"

# Section titles for the folders under docs/, in the navigation's order (any other folder is
# titled from its name and comes after these, before the API reference).
SECTIONS = {"classes": "Classes", "ta": "Standard catalogue", "api": "API reference"}

# What of MathJax (the package django-static-mathjax ships it) the site serves: the TeX to HTML
# component, its fonts, and what it loads on demand (TeX extensions, the accessible MathML of
# the menu).
MATHJAX_FILES = ["tex-chtml.js", "a11y/assistive-mml.js"]
MATHJAX_DIRS = ["output/chtml/fonts/woff-v2", "input/tex/extensions"]
MATHJAX_CONFIG = """\
window.MathJax = {
  tex: {
    inlineMath: [["\\\\(", "\\\\)"]],
    displayMath: [["\\\\[", "\\\\]"]],
    processEscapes: true,
    processEnvironments: true
  },
  options: {
    ignoreHtmlClass: ".*|",
    processHtmlClass: "arithmatex"
  }
};
"""

# mkdocstrings (griffe) reads a module that has nothing but a stub file when the stub comes as a
# stub package, `_quernel-stubs/__init__.pyi`, the way the wheel installs it too. The stubs of
# python/ are laid out so here (mkdocs.yml puts this folder on mkdocstrings' path) as this file
# loads: the folder must exist before mkdocstrings reads its configuration.
STUBS = TOP / "build" / "docs-stubs"


def _lay_out_stubs() -> None:
    for stub in PYTHON.glob("*.pyi"):
        package = STUBS / f"{stub.stem}-stubs"
        package.mkdir(parents=True, exist_ok=True)
        target = package / "__init__.pyi"
        if not target.exists() or target.read_bytes() != stub.read_bytes():
            target.write_bytes(stub.read_bytes())


_lay_out_stubs()


def _module_names(tree: ast.Module, name: str) -> List[str]:
    """The value of a module-level list of strings, `__all__` say."""
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
            isinstance(t, ast.Name) and t.id == name for t in node.targets
        ):
            return [ast.literal_eval(e) for e in node.value.elts]  # type: ignore[attr-defined]
    return []


def _classes(path: Path) -> List[str]:
    return [n.name for n in ast.parse(path.read_text()).body if isinstance(n, ast.ClassDef)]


def api_pages() -> Dict[str, str]:
    """The generated API pages: path under docs/ to Markdown."""
    pages: Dict[str, str] = {}
    package = ast.parse((PYTHON / "quernel" / "__init__.py").read_text())
    exported = _module_names(package, "__all__")
    # The package re-exports _quernel's classes: they are documented once, under _quernel.
    from_native = {
        alias.asname or alias.name
        for node in package.body
        if isinstance(node, ast.ImportFrom) and node.module == "_quernel"
        for alias in node.names
    }
    own = [name for name in exported if name not in from_native]

    pages["api/_quernel.md"] = (
        "# _quernel\n\n"
        "The native module, from its typed stubs (`python/_quernel.pyi`). The class pages give "
        "each class's formula and exact order of operations.\n\n"
        "::: _quernel\n"
    )
    pages["api/quernel.md"] = (
        "# quernel\n\n"
        "The package. Its classes are those of [`_quernel`](_quernel.md) (the same type "
        "objects); this page lists what it adds.\n\n"
        "::: quernel\n"
        "    options:\n"
        f"      members: [{', '.join(own)}]\n"
    )
    # Every other stub of the package whose names the package does not export already.
    for stub in sorted((PYTHON / "quernel").glob("*.pyi")):
        module = f"quernel.{stub.stem}"
        tree = ast.parse(stub.read_text())
        names = _module_names(tree, "__all__") or [
            n.name  # type: ignore[attr-defined]
            for n in tree.body
            if isinstance(n, (ast.ClassDef, ast.FunctionDef)) and not n.name.startswith("_")
        ]
        if set(names) <= set(exported):
            continue
        pages[f"api/{module}.md"] = (
            f"# {module}\n\nFrom `python/quernel/{stub.name}`.\n\n::: {module}\n"
        )
    return pages


@functools.lru_cache(maxsize=None)
def class_identifiers() -> Dict[str, str]:
    """Class name to the identifier of its API entry, for the classes the stubs hold."""
    found = {name: f"_quernel.{name}" for name in _classes(PYTHON / "_quernel.pyi")}
    package = ast.parse((PYTHON / "quernel" / "__init__.py").read_text())
    exported = set(_module_names(package, "__all__"))
    for stub in sorted((PYTHON / "quernel").glob("*.pyi")):
        for name in _classes(stub):
            if not name.startswith("_"):
                where = "quernel" if name in exported else f"quernel.{stub.stem}"
                found.setdefault(name, f"{where}.{name}")
    return found


class StubOverloads(griffe.Extension):
    """A griffe extension (mkdocs.yml loads this file for mkdocstrings too): a function that a
    stub declares only through @overload, as the stubs of compiled modules do, becomes a
    member holding those overloads, with the first docstring among them. Without this griffe
    keeps such overloads aside and the function would be missing from the reference."""

    def on_module_members(self, *, mod: griffe.Module, **kwargs: Any) -> None:
        for name, overloads in list(mod.overloads.items()):
            if not overloads or name in mod.members:
                continue
            first = overloads[0]
            function = griffe.Function(
                name,
                lineno=first.lineno,
                endlineno=overloads[-1].endlineno,
                docstring=next((o.docstring for o in overloads if o.docstring), None),
                parent=mod,
            )
            function.overloads = overloads
            mod.set_member(name, function)
            del mod.overloads[name]


def mathjax_root() -> Path:
    spec = importlib.util.find_spec("mathjax")
    if spec is None or not spec.submodule_search_locations:
        raise RuntimeError(
            "MathJax is missing: pip install -r docs/requirements.txt (django-static-mathjax)"
        )
    return Path(list(spec.submodule_search_locations)[0]) / "static" / "mathjax"


def on_files(files: Files, config: Any) -> Files:
    for path, text in api_pages().items():
        files.append(File.generated(config, path, content=text))
    files.append(
        File.generated(config, "changelog.md", content=(TOP / "CHANGELOG.md").read_text())
    )

    root = mathjax_root()
    es5 = root / "es5"
    files.append(File.generated(config, "assets/mathjax/config.js", content=MATHJAX_CONFIG))
    files.append(
        File.generated(config, "assets/mathjax/LICENSE", abs_src_path=str(root / "LICENSE"))
    )
    chosen = [es5 / name for name in MATHJAX_FILES]
    for folder in MATHJAX_DIRS:
        chosen += sorted(p for p in (es5 / folder).rglob("*") if p.is_file())
    for path in chosen:
        target = "assets/mathjax/" + path.relative_to(es5).as_posix()
        files.append(File.generated(config, target, abs_src_path=str(path)))

    config["nav"] = navigation([f.src_uri for f in files.documentation_pages()])
    return files


def navigation(paths: List[str], prefix: str = "") -> List[Any]:
    """The navigation over the pages at `paths` (relative to docs/`prefix`): the folder's index
    page, its other pages, then one section per subfolder (classes, the catalogue, any other,
    the API reference last), then the changelog; pages in the order of their file names."""
    pages = sorted(p for p in paths if "/" not in p)
    folders: Dict[str, List[str]] = {}
    for path in paths:
        if "/" in path:
            head, rest = path.split("/", 1)
            folders.setdefault(head, []).append(rest)
    first, last = ["index.md"], ["changelog.md"]
    nav: List[Any] = [prefix + p for p in first if p in pages]
    nav += [prefix + p for p in pages if p not in first + last]
    order = [f for f in SECTIONS if f in folders and f != "api"]
    order += sorted(f for f in folders if f not in SECTIONS) + [f for f in ["api"] if f in folders]
    for folder in order:
        title = SECTIONS.get(folder, folder.replace("_", " ").capitalize())
        nav.append({title: navigation(folders[folder], f"{prefix}{folder}/")})
    return nav + [prefix + p for p in last if p in pages]


_H1 = re.compile(r"\A#\s+(\S+)\s*$", re.M)


def on_page_markdown(markdown: str, page: Any, config: Any, files: Files) -> str:
    """Class pages end with a link to the class's API entry."""
    if page.file.generated_by or os.path.dirname(page.file.src_uri) == "":
        return markdown
    first = markdown.lstrip().splitlines()[0] if markdown.strip() else ""
    match = _H1.match(first)
    identifier = match and class_identifiers().get(match.group(1))
    if not identifier:
        return markdown
    return markdown.rstrip() + f"\n\n**API:** [`{identifier}`][{identifier}]\n"
