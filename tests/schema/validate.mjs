// Validates GraphQL documents against GitHub's published schema.
// Usage: node validate.mjs FILE...   (without files: one document on stdin)
// Prints every validation error and exits 1 when there is any.
import { readFileSync } from "node:fs";
import { schema as published } from "@octokit/graphql-schema";
import { buildSchema, parse, validate } from "graphql";

// The published SDL repeats a field definition; the schema is GitHub's, so its
// own consistency is not what is checked here.
const schema = buildSchema(published.idl, { assumeValidSDL: true });

const inputs = process.argv.length > 2
  ? process.argv.slice(2).map((file) => [file, readFileSync(file, "utf8")])
  : [["<stdin>", readFileSync(0, "utf8")]];

let failures = 0;
for (const [name, text] of inputs) {
  let errors;
  try {
    errors = validate(schema, parse(text));
  } catch (error) {
    errors = [error];
  }
  for (const error of errors) {
    const where = (error.locations ?? []).map((l) => `${l.line}:${l.column}`).join(",");
    console.log(`${name}${where ? ":" + where : ""}: ${error.message}`);
    failures += 1;
  }
}
process.exit(failures === 0 ? 0 : 1);
