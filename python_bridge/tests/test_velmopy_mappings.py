"""The element name map Python code builds and queries on its own."""

import pytest

from velmopy_cpp import mappings


def test_re_pairing_keeps_the_old_reverse_entry():
    m = mappings()
    m.add(1, "x")
    m.add(2, "x")
    assert m.get_element("x") == 2
    assert m.get_name(1) == "x" and m.get_name(2) == "x"
    m.add(2, "y")
    assert (m.get_element("x"), m.get_element("y"), m.get_name(2)) == (2, 2, "y")


@pytest.mark.parametrize("lookup", [lambda m: m.get_element("never"), lambda m: m.get_name(99)])
def test_missing_keys_raise_index_error(lookup):
    m = mappings()
    m.add(1, "x")
    with pytest.raises(IndexError, match="^invalid unordered_map<K, T> key$"):
        lookup(m)


def test_to_string_lists_each_name_once():
    m = mappings()
    assert m.to_string() == ""
    m.add(2, "x")
    assert m.to_string() == "x : 2\n"
    m.add(-5, "Gr\u00fc\u00dfe")
    m.add(7, "x")
    assert sorted(m.to_string().splitlines(keepends=True)) == ["Gr\u00fc\u00dfe : -5\n", "x : 7\n"]


def test_names_cross_as_utf8_and_bytes_are_taken_as_they_are():
    m = mappings()
    m.add(3, b"New-York")
    m.add(4, bytearray("Z\u00fcrich".encode()))
    assert m.get_element("New-York") == 3 and m.get_element("Z\u00fcrich") == 4
    assert m.get_name(4) == "Z\u00fcrich"
    with pytest.raises(TypeError):
        m.add(1.5, "x")
