#!/usr/bin/env python3
"""tools/check-naming: a tree that keeps the rule passes, each planted break is named by file and line, and
the real tree passes."""

import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(TOP, 'tools', 'check-naming')

GOOD = '''#pragma once
#define VELMAR_MACRO_NAME 1
namespace velmar {
constexpr int kLimit = 3;
const char* const kWord = "x_";  // a literal and a comment may hold anything: m_y_, NOT_A_NAME
const char* mutableText = "a";
constexpr unsigned IOCTL_SOMETHING = 0x22;
enum class Colour { Red, BLUE, kGreen };
struct Field
{
    int count = 0;
    std::string text{"y_"};
    std::function<void()> done = [] { int local_ = 1; (void)local_; };
};
class CThing
{
public:
    static constexpr int kSize = 4;
    int visible;
    CThing() : m_value{1} {}
    int Value(int arg_) const { return m_value + arg_; }

protected:
    int m_shared = 0;

private:
    static const int kHidden = 2;
    static int m_count;
    int m_value;
    const std::string& m_name;
};
}  // namespace velmar
'''

# (the planted line, inserted into CThing's private part or at namespace scope, and the words expected)
BREAKS = [
    ('class', '    int value_;', 'private data member value_'),
    ('class', '    int plain;', 'private data member plain'),
    ('class', '    static constexpr int HeaderSize = 6;', 'constant HeaderSize'),
    ('class', 'public:\n    int m_seen;', 'public field m_seen'),
    ('class', 'protected:\n    int handle_;', 'protected data member handle_'),
    ('namespace', 'constexpr int MAX_COUNT = 4;', 'constant MAX_COUNT'),
    ('namespace', 'const std::chrono::milliseconds TimeoutMs{20};', 'constant TimeoutMs'),
    ('namespace', 'struct Plain\n{\n    int m_field;\n};', 'public field m_field'),
]


def run(top, *files):
    return subprocess.run([sys.executable, CHECK, top, *files], capture_output=True, text=True)


class CheckNaming(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.top = self.tmp.name
        os.makedirs(os.path.join(self.top, 'tools'))
        with open(os.path.join(self.top, 'tools', 'naming-exceptions'), 'w') as f:
            f.write('IOCTL_*  # the driver\'s codes\n')

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, text):
        path = os.path.join(self.top, 'Thing.h')
        with open(path, 'w') as f:
            f.write(text)
        return 'Thing.h'

    def test_a_tree_that_keeps_the_rule_passes(self):
        result = run(self.top, self.write(GOOD))
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_planted_break_is_named_with_its_line(self):
        for where, line, words in BREAKS:
            with self.subTest(line=line):
                anchor = '    int m_value;\n' if where == 'class' else 'struct Field\n'
                text = GOOD.replace(anchor, line + '\n' + anchor)
                planted = text[:text.index(line)].count('\n') + 1
                if where == 'class' and ':\n' in line:
                    planted += 1
                if 'struct Plain' in line:
                    planted += 2
                result = run(self.top, self.write(text))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn('Thing.h:%d: %s' % (planted, words), result.stdout)

    def test_the_tree_keeps_the_rule(self):
        result = run(TOP)
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == '__main__':
    unittest.main()
