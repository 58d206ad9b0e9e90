// Validates speedscope files against the schema speedscope publishes with its viewer.
// Usage: node validate_speedscope.mjs NODE_MODULES FILE...
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const [modules, ...files] = process.argv.slice(2);
const require = createRequire(`${modules}/`);
const Ajv = require("ajv");
const schema = JSON.parse(readFileSync(`${modules}/speedscope/dist/release/file-format-schema.json`, "utf8"));
const validate = new Ajv({ allErrors: true, strict: false }).compile(schema);
let failed = false;
for (const file of files) {
  if (validate(JSON.parse(readFileSync(file, "utf8")))) {
    console.log(`${file}: valid against speedscope's file-format schema`);
  } else {
    failed = true;
    console.log(`${file}: invalid: ${JSON.stringify(validate.errors)}`);
  }
}
process.exit(failed ? 1 : 0);
