#!/usr/bin/env python3
"""tools/check-layers over the real tree and over copies of it with one fault planted each."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
CHECK = os.path.join(TOP, 'tools', 'check-layers')


def run(tree):
    done = subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout


def layers():
    with open(os.path.join(TOP, 'cmake', 'layers.txt'), encoding='utf-8') as table:
        return [line.split(':', 1)[0] for line in table if line[:1].isalpha()]


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix='check-layers-')
        self.tree = self.work.name
        for folder in layers() + ['cmake']:
            shutil.copytree(os.path.join(TOP, folder), os.path.join(self.tree, folder))

    def tearDown(self):
        self.work.cleanup()

    def plant(self, path, after_line, text):
        """Inserts text after the file's line number after_line; returns the planted line's number."""
        full = os.path.join(self.tree, path)
        with open(full, encoding='utf-8') as source:
            lines = source.readlines()
        lines.insert(after_line, text + '\n')
        with open(full, 'w', encoding='utf-8') as source:
            source.writelines(lines)
        return after_line + 1

    def assert_refused(self, expected):
        """The check fails on the copy and says expected."""
        status, output = run(self.tree)
        self.assertEqual(status, 1, output)
        self.assertIn(expected, output)

    def test_the_real_tree_keeps_to_the_table(self):
        status, output = run(TOP)
        self.assertEqual(status, 0, output)

    def test_the_copy_keeps_to_the_table_until_a_fault_is_planted(self):
        status, output = run(self.tree)
        self.assertEqual(status, 0, output)

    def test_an_include_that_climbs_is_named_by_file_and_line(self):
        line = self.plant('log/Log.cpp', 1, '#include "app/ImageTransferFrame.h"')
        self.assert_refused(f'log/Log.cpp:{line}: includes "app/ImageTransferFrame.h": log/ may not call app/')

    def test_an_include_that_crosses_is_named(self):
        line = self.plant('usb/WakeUpFrame.cpp', 1, '#include "protocol/ctrl/CtrlMessages.h"')
        self.assert_refused(f'usb/WakeUpFrame.cpp:{line}: includes "protocol/ctrl/CtrlMessages.h": usb/ may not '
                            'call protocol/')

    def test_an_include_from_outside_the_layers_is_named(self):
        line = self.plant('fleet/ImageFit.cpp', 1, '#include "tests/support/EventLoop.h"')
        self.assert_refused(f'fleet/ImageFit.cpp:{line}: includes "tests/support/EventLoop.h", outside the '
                            'layers')

    def test_a_second_header_of_one_name_is_named(self):
        shutil.copy(os.path.join(self.tree, 'platform', 'StateFolder.h'),
                    os.path.join(self.tree, 'log', 'StateFolder.h'))
        self.assert_refused('a second header named StateFolder.h')

    def test_a_table_that_calls_upwards_is_refused(self):
        table = os.path.join(self.tree, 'cmake', 'layers.txt')
        with open(table, encoding='utf-8') as text:
            lines = text.read().replace('\nprotocol:\n', '\nprotocol: port\n')
        with open(table, 'w', encoding='utf-8') as text:
            text.write(lines)
        self.assert_refused('protocol calls port, which is not below it')


if __name__ == '__main__':
    unittest.main()
