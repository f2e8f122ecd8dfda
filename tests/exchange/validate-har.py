#!/usr/bin/env python3
# Checks a HAR file against a JSON Schema (draft-07): prints "valid", or
# each problem on a line of its own with where it is. The file must be
# strict JSON in UTF-8.
import json
import sys

import jsonschema


def main():
    schema_path, har_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    with open(har_path, "rb") as f:
        raw = f.read()
    try:
        har = json.loads(raw.decode("utf-8", errors="strict"),
                         parse_constant=lambda name: sys.exit("not JSON: " + name))
    except (UnicodeDecodeError, ValueError) as error:
        print("not JSON:", error)
        return
    problems = sorted(jsonschema.Draft7Validator(schema).iter_errors(har),
                      key=lambda e: list(e.absolute_path))
    for problem in problems:
        print("/".join(str(p) for p in problem.absolute_path) + ": " + problem.message)
    if not problems:
        print("valid")


main()
