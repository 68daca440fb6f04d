// Runs the gateway package's own skills installer (node --input-type=module -e).
// Arguments: package root, skill name, install id, workspace folder. Standard
// input: the gateway's configuration as JSON (it holds provider keys, so it
// never travels on the command line). Standard output: the installer's result
// as JSON, nothing else.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const args = process.argv.slice(1);
if (args.length < 4) {
  throw new Error(`expected 4 arguments (package root, skill name, install id, workspace), got ${args.length}`);
}
const [packageRoot, skillName, installId, workspaceDir] = args;

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
let config = {};
try {
  const text = Buffer.concat(chunks).toString("utf8");
  if (text.trim() !== "") config = JSON.parse(text);
} catch {
  config = {};
}

const distDir = join(packageRoot, "dist");
// Sorted, so that a package holding several installer chunks always gives the same one.
const moduleName = readdirSync(distDir)
  .filter((name) => /^skills-install-.*\.js$/.test(name))
  .sort()[0];
if (moduleName === undefined) throw new Error(`skills-install module not found under ${distDir}`);

const installer = await import(pathToFileURL(join(distDir, moduleName)).href);
const install = installer.t ?? installer.installSkill;
if (typeof install !== "function") throw new Error(`installSkill export not found in ${moduleName}`);

const result = await install({ workspaceDir, skillName, installId, timeoutMs: 480000, config });

// An installer that leaves a timer or a socket open must not keep node (and
// the command waiting on it) alive once its answer is written.
process.stdout.write(JSON.stringify(result) ?? "null", () => process.exit(0));
