#!/usr/bin/env python3
"""Writes a safetensors file from a JSON description on standard input, with json and struct only
(independent of the reader under test):
  {"voice": {"layers": L, "T": T, "offset": O}}   a complete PocketTTS voice file; cache float k of
                                                 layer i is i * 10 + k % 7, every offset O
  {"header": {...}} or {"rawHeader": "..."}       the header object or its exact text
  "data": [{"f32": [...]}, {"f16": [...]}, {"i32": [...]}, {"i64": [...]}, {"bytes": n}]
                                                 tensor data segments in order
  "headerLength": N                               overrides the length field
  "size": n                                       cuts the file to n bytes
Usage: write-safetensors.py <out file> < description.json"""
import array
import json
import struct
import sys


def voice(layers, length, offset):
    header, data, position = {"__metadata__": {"format": "pt"}}, [], 0
    floats = 2 * length * 16 * 64
    for layer in range(layers):
        values = array.array("f", (layer * 10 + k % 7 for k in range(floats)))
        if sys.byteorder != "little":
            values.byteswap()
        blob = values.tobytes()
        header[f"transformer.layers.{layer}.self_attn/cache"] = {
            "dtype": "F32", "shape": [2, 1, length, 16, 64], "data_offsets": [position, position + len(blob)]}
        data.append(blob)
        position += len(blob)
        header[f"transformer.layers.{layer}.self_attn/offset"] = {
            "dtype": "I64", "shape": [1], "data_offsets": [position, position + 8]}
        data.append(struct.pack("<q", offset))
        position += 8
    return json.dumps(header).encode(), b"".join(data)


def main():
    spec = json.load(sys.stdin)
    if "voice" in spec:
        v = spec["voice"]
        header, data = voice(v["layers"], v["T"], v.get("offset", v["T"]))
    else:
        header = spec["rawHeader"].encode() if "rawHeader" in spec else json.dumps(spec["header"]).encode()
        data = b""
        for segment in spec.get("data", []):
            if "f32" in segment:
                data += struct.pack("<%df" % len(segment["f32"]), *segment["f32"])
            elif "f16" in segment:
                data += struct.pack("<%de" % len(segment["f16"]), *segment["f16"])
            elif "i32" in segment:
                data += struct.pack("<%di" % len(segment["i32"]), *segment["i32"])
            elif "i64" in segment:
                data += struct.pack("<%dq" % len(segment["i64"]), *segment["i64"])
            else:
                data += b"\0" * segment["bytes"]
    blob = struct.pack("<Q", spec.get("headerLength", len(header))) + header + data
    if "size" in spec:
        blob = blob[: spec["size"]]
    with open(sys.argv[1], "wb") as out:
        out.write(blob)


main()
