"""Text with a NUL in it: the runtime and the loader read text up to its
first NUL, so the module refuses such text where it comes in, before any
runtime call, naming the argument it came in."""

import pytest

from velmopy_cpp import VelmoAPI, int_vector, mappings

# Entry points that any of the calls below would reach first.
ENTRIES = ["VelmoIdentifierHandleCreateW", "VelmoProcedureHandleCreateW", "VelmoMeSetAttributeW",
           "VelmoProcedureRunW", "VelmoProjectOpenW", "VelmoValueRetrieveW", "VelmoValueAssignW",
           "VelmoIdentifierEmpty", "VelmoSetAddElementW"]


RUN_C = "[run_procedure] Invalid argument value for procedure RecordArguments at pos 3 (c): embedded null character"
REFUSED_TEXTS = {
    "name with text after the NUL": (lambda api, node: api.create_identifier("Supply\0junk"),
                                     "VelmoAPI.create_identifier: embedded null character in arg0"),
    "name ending in a NUL": (lambda api, node: api.create_identifier("Supply\0"),
                             "VelmoAPI.create_identifier: embedded null character in arg0"),
    "procedure name": (lambda api, node: api.create_procedure("ComputeCost\0x"),
                       "VelmoAPI.create_procedure: embedded null character in arg0"),
    "set name": (lambda api, node: api.get_exposed_identifiers("\0Markets"),
                 "VelmoAPI.get_exposed_identifiers: embedded null character in arg0"),
    "attribute text": (lambda api, node: api.add_attribute(node, "abc\0def", 1),
                       "VelmoAPI.add_attribute: embedded null character in arg1"),
    "table lookup": (lambda api, node: api.get_identifier_info("Supply\0junk"),
                     "VelmoAPI.get_identifier_info: embedded null character in arg0"),
    "procedure run name": (lambda api, node: api.run_procedure("RecordArguments\0", a=1.0, b=2, c="x"),
                           "VelmoAPI.run_procedure: embedded null character in arg0"),
    "value name": (lambda api, node: api.get_value("Supply\0", int_vector([1])),
                   "VelmoAPI.get_value: embedded null character in arg0"),
    "single text value": (lambda api, node: api.add_value("LastC", int_vector(), "a\0b", {}),
                          "VelmoAPI.add_value: embedded null character in arg2"),
    "element name": (lambda api, node: api.add_set_values("BigMarkets", ["Topeka", "Chi\0cago"]),
                     "VelmoAPI.add_set_values: embedded null character in arg1"),
    # A value may end in one NUL, the terminator its cell carries anyway; none before that.
    "procedure text value": (lambda api, node: api.run_procedure("RecordArguments", a=1.0, b=2, c="xy\0z"), RUN_C),
    "procedure text value ending in two": (
        lambda api, node: api.run_procedure("RecordArguments", a=1.0, b=2, c="xy\0\0"), RUN_C),
}


@pytest.mark.parametrize("case", REFUSED_TEXTS)
def test_text_with_a_nul_is_refused_before_the_runtime(api, runtime, case):
    call, message = REFUSED_TEXTS[case]
    node = api.get_identifier_info("Demand").me_handle
    text = api.get_attribute(node, 1)
    api.get_identifier_info("RecordArguments")  # its first use creates the procedure handle
    runtime.reset()
    with pytest.raises(ValueError) as caught:
        call(api, node)
    assert str(caught.value) == message
    assert runtime.counts(*ENTRIES) == dict.fromkeys(ENTRIES, 0)
    assert api.get_attribute(node, 1) == text


@pytest.mark.parametrize("arguments, message", [
    (lambda folder, project: (folder + "\0/elsewhere", project), "embedded null character in arg0"),
    (lambda folder, project: (folder.encode() + b"\0", project), "embedded null character in arg0"),
    (lambda folder, project: (bytearray(folder.encode() + b"\0"), project), "embedded null character in arg0"),
    (lambda folder, project: (folder, project + "\0junk"), "embedded null character in arg1"),
], ids=["directory", "directory as bytes", "directory as bytearray", "project"])
def test_constructor_text_with_a_nul_is_refused(folder, transport, runtime, arguments, message):
    with pytest.raises(ValueError, match=f"^VelmoAPI.__init__: {message}$"):
        VelmoAPI(*arguments(str(folder), transport), None, False)
    assert runtime.calls("VelmoProjectOpenW") == 0


def test_mappings_names_keep_their_nul():
    # The map never hands its names to the runtime: nothing is cut there.
    m = mappings()
    m.add(1, "a\0b")
    assert m.get_element("a\0b") == 1 and m.get_name(1) == "a\0b"
