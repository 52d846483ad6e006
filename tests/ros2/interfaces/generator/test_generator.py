"""The generator's parser and naming rules, on small definitions written to a temporary folder."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', '..', '..', 'ros2', 'rosidl_generator'))

from rosidl_generator.definition_text import full_definition  # noqa: E402
from rosidl_generator.model import snake_case  # noqa: E402
from rosidl_generator.parser import ParseError, Universe  # noqa: E402


def make_root(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write(text)
    return root


class SnakeCase(unittest.TestCase):
    def test_header_names_follow_upstream(self):
        for name, expected in [('Image', 'image'), ('PointCloud2', 'point_cloud2'), ('TFMessage', 'tf_message'),
                               ('UInt16', 'u_int16'), ('Pose2D', 'pose2_d'), ('MoveItErrorCodes', 'move_it_error_codes'),
                               ('MultiDOFJointTrajectory', 'multi_dof_joint_trajectory'), ('TF2Error', 'tf2_error'),
                               ('UUID', 'uuid'), ('ColorRGBA', 'color_rgba')]:
            self.assertEqual(snake_case(name), expected)


class Parsing(unittest.TestCase):
    def test_fields_constants_defaults_and_comments(self):
        root = make_root({'a_msgs/msg/Thing.msg':
                          '# comment\nint8 LOW = -1  # trailing\nstring NAME=has # hash\n'
                          'float64[3] v [1, 2, 3]\nstring<=4[<=2] names\nOther o\n',
                          'a_msgs/msg/Other.msg': 'bool flag true\n'})
        u = Universe([root])
        thing = u.messages[('a_msgs', 'msg', 'Thing')]
        self.assertEqual([(c.name, c.value) for c in thing.constants], [('LOW', -1), ('NAME', 'has # hash')])
        v, names, o = thing.fields
        self.assertEqual((v.array, v.size, v.default), ('fixed', 3, [1.0, 2.0, 3.0]))
        self.assertEqual((names.array, names.size, names.type.string_bound), ('bounded', 2, 4))
        self.assertEqual((o.type.package, o.type.name), ('a_msgs', 'Other'))
        self.assertEqual(full_definition(thing, u),
                         'int8 LOW=-1\nstring NAME=has # hash\nfloat64[3] v [1, 2, 3]\nstring<=4[<=2] names\n'
                         'Other o\n' + '=' * 80 + '\nMSG: a_msgs/Other\nbool flag true\n')

    def test_packages_are_ordered_by_their_field_types(self):
        root = make_root({'z_msgs/msg/Base.msg': 'int32 x\n',
                          'a_msgs/msg/Top.msg': 'z_msgs/Base b\n',
                          'm_msgs/srv/Call.srv': 'a_msgs/Top t\n---\n'})
        u = Universe([root])
        self.assertEqual(u.order(list(u.packages)), ['z_msgs', 'a_msgs', 'm_msgs'])

    def test_bad_definitions_are_rejected(self):
        cases = {
            'unknown type': {'p/msg/A.msg': 'q/Missing m\n'},
            'bad field name': {'p/msg/A.msg': 'int32 1abc\n'},
            'duplicate field': {'p/msg/A.msg': 'int32 a\nint32 a\n'},
            'bad integer default': {'p/msg/A.msg': 'int32 a x\n'},
            'wrong fixed default count': {'p/msg/A.msg': 'int32[2] a [1]\n'},
            'bounded non-string': {'p/msg/A.msg': 'int32<=3 a\n'},
            'service without separator': {'p/srv/S.srv': 'int32 a\n'},
            'action with two parts': {'p/action/X.action': 'int32 a\n---\nint32 b\n'},
            'dependency cycle': {'p/msg/A.msg': 'q/B b\n', 'q/msg/B.msg': 'p/A a\n'},
            'array constant': {'p/msg/A.msg': 'int32[2] A=1\n'},
            'constant out of range': {'p/msg/A.msg': 'uint8 A=256\n'},
            'default out of range': {'p/msg/A.msg': 'int8[] a [1, -129]\n'},
        }
        for what, files in cases.items():
            with self.subTest(what):
                with self.assertRaises(ParseError):
                    Universe([make_root(files)])


if __name__ == '__main__':
    unittest.main()
