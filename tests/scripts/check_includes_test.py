"""The include check on small trees: features in layers, one direction per pair."""
import importlib.machinery
import importlib.util
import pathlib
import shutil
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes"
loader = importlib.machinery.SourceFileLoader("check_includes", str(SCRIPT))
module_from_file = importlib.util.spec_from_loader("check_includes", loader)
check_includes = importlib.util.module_from_spec(module_from_file)
loader.exec_module(check_includes)

LAYERS = ["base", "middle other", "top"]


def tree(files):
    """A checkout holding `files` ({path: included paths}) and the three layers' folders."""
    root = pathlib.Path(tempfile.mkdtemp(prefix="check-includes-"))
    for feature in ("base", "middle", "other", "top"):
        (root / "app" / "features" / feature).mkdir(parents=True, exist_ok=True)
    for path, includes in files.items():
        file = root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text("".join(f'#include "{include}"\n' for include in includes))
    return root


class FeatureLayers(unittest.TestCase):
    def tree(self, files):
        root = tree(files)
        self.addCleanup(shutil.rmtree, root)
        return root

    def problems(self, files):
        return check_includes.check(self.tree(files), LAYERS)

    def test_cases(self):
        cases = [
            ("a higher feature includes a lower one",
             {"app/features/top/a.cpp": ["app/features/middle/b.h"], "app/features/middle/b.h": []}, []),
            ("a lower feature includes a higher one",
             {"app/features/base/a.cpp": ["app/features/top/b.h"], "app/features/top/b.h": []},
             ["app/features/base/a.cpp:1: features/base includes app/features/top/b.h of the higher layer features/top"]),
            ("two features of one layer",
             {"app/features/middle/a.cpp": ["app/features/other/b.h"], "app/features/other/b.h": []},
             ["app/features/middle/a.cpp:1: features/middle includes app/features/other/b.h of features/other, "
              "a feature of its own layer"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.problems(files), expected)

    def test_two_features_that_include_each_other_fail_as_a_pair(self):
        files = {
            "app/features/top/a.cpp": ["app/features/base/b.h"],
            "app/features/base/b.cpp": ["app/features/top/a.h"],
            "app/features/base/b.h": [],
            "app/features/top/a.h": [],
        }
        self.assertEqual(self.problems(files), [
            "app/features/base/b.cpp:1: features/base includes app/features/top/a.h of the higher layer features/top",
            "features/base and features/top include each other "
            "(app/features/base/b.cpp:1; app/features/top/a.cpp:1)",
        ])

    def test_a_feature_folder_in_no_layer_fails(self):
        root = self.tree({})
        (root / "app" / "features" / "stray").mkdir()
        self.assertEqual(check_includes.check(root, LAYERS),
                         ["app/features/stray/: a feature in no layer of scripts/check-includes"])


if __name__ == "__main__":
    sys.exit(unittest.main())
