"""The preload check on a small page folder: the whole static graph, level by level, once each."""
import importlib.machinery
import importlib.util
import pathlib
import shutil
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-preloads"
loader = importlib.machinery.SourceFileLoader("check_preloads", str(SCRIPT))
module_from_file = importlib.util.spec_from_loader("check_preloads", loader)
check_preloads = importlib.util.module_from_spec(module_from_file)
loader.exec_module(check_preloads)

PAGE = """<!doctype html>
<html lang="ko">
  <head>
    <script src="js/theme.js"></script>
{preloads}    <script type="module" src="js/page.js"></script>
  </head>
</html>
"""

FILES = {
    # Two levels, an import over several lines, a re-export, a bare import, a cycle, a dynamic
    # import and a comment that names a module: only the static ones count.
    "js/page.js": 'import { a } from "./a.js";\nimport {\n  b,\n  c,\n} from "./ui/b.js";\n'
    '// import { x } from "./commented.js";\nconst later = () => import("./later.js");\n',
    "js/a.js": 'export { shared } from "./shared.js";\nimport "./ui/b.js";\n',
    "js/ui/b.js": 'import { a } from "../a.js";\nimport * as vendor from "../../vendor/lib.module.js";\n',
    "js/shared.js": "export const shared = 1;\n",
    "vendor/lib.module.js": "export default 1;\n",
}
GRAPH = ["js/a.js", "js/ui/b.js", "js/shared.js", "vendor/lib.module.js"]


def preloads(hrefs):
    return "".join(f'    <link rel="modulepreload" href="{href}" />\n' for href in hrefs)


class Preloads(unittest.TestCase):
    def folder(self, listed):
        root = pathlib.Path(tempfile.mkdtemp(prefix="check-preloads-"))
        self.addCleanup(shutil.rmtree, root)
        for path, text in FILES.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        (root / "page.html").write_text(PAGE.format(preloads=preloads(listed)))
        (root / "plain.html").write_text("<!doctype html>\n<p>없음</p>\n")
        return root

    def test_lists(self):
        cases = [
            (GRAPH, []),
            ([], ["page.html: its modulepreload lines differ from its module graph"]),
            (GRAPH[:-1], ["page.html: its modulepreload lines differ from its module graph"]),
            (GRAPH + ["js/later.js"], ["page.html: its modulepreload lines differ from its module graph"]),
            ([GRAPH[1], GRAPH[0]] + GRAPH[2:], ["page.html: its modulepreload lines differ from its module graph"]),
        ]
        for listed, problems in cases:
            with self.subTest(listed=listed):
                self.assertEqual(check_preloads.check(self.folder(listed)), problems)

    def test_write_lists_the_graph_before_the_module_script(self):
        root = self.folder(["js/later.js", "js/a.js"])
        self.assertEqual(check_preloads.check(root, write=True), [])
        self.assertEqual((root / "page.html").read_text(), PAGE.format(preloads=preloads(GRAPH)))
        self.assertEqual((root / "plain.html").read_text(), "<!doctype html>\n<p>없음</p>\n")
        self.assertEqual(check_preloads.check(root), [])

    def test_a_vendor_copy_not_yet_installed_is_listed_all_the_same(self):
        root = self.folder(GRAPH)
        (root / "vendor" / "lib.module.js").unlink()
        self.assertEqual(check_preloads.check(root), [])


if __name__ == "__main__":
    unittest.main()
