// Builds the setup page into one folder: setup.html, setup.js, setup.css and the two fonts,
// exactly the five files that the setup embeds. Same sources, same bytes: no source maps, no
// paths or times in the output.
//   node build.mjs --outdir <folder>
import { build } from "esbuild";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const here = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({ options: { outdir: { type: "string" } } });
if (!values.outdir) {
  console.error("usage: node build.mjs --outdir <folder>");
  process.exit(2);
}
const out = resolve(values.outdir);

const fonts = join(here, "node_modules", "@fontsource-variable");
const files = {
  "setup.html": () => readFileSync(join(here, "src", "setup.html")),
  "setup.js": () => bundle("src/main.ts"),
  "setup.css": () => bundle("src/setup.css"),
  "fonts/onest.woff2": () => font("onest"),
  "fonts/jetbrains-mono.woff2": () => font("jetbrains-mono"),
};

// The packages cut each font into Unicode subsets; the page needs Latin and Cyrillic in one
// file. Debian's fontTools belongs to the system's Python, not to another one on the PATH.
function font(name) {
  const subset = (range) => join(fonts, name, "files", `${name}-${range}-wght-normal.woff2`);
  const scratch = mkdtempSync(join(tmpdir(), "qor-page-font-"));
  try {
    const merged = join(scratch, `${name}.woff2`);
    execFileSync("/usr/bin/python3", [join(here, "merge_fonts.py"), subset("latin"), subset("cyrillic"), merged], {
      stdio: ["ignore", "inherit", "inherit"],
    });
    return readFileSync(merged);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

async function bundle(entry) {
  const result = await build({
    absWorkingDir: here,
    entryPoints: [entry],
    bundle: true,
    minify: true,
    write: false,
    format: "iife",
    target: ["chrome110"],
    charset: "utf8",
    legalComments: "none",
    sourcemap: false,
    // Fonts and other files are referred to relatively and served beside the sheet.
    external: ["fonts/*"],
    logLevel: "warning",
  });
  return Buffer.from(result.outputFiles[0].contents);
}

rmSync(out, { recursive: true, force: true });
for (const [name, make] of Object.entries(files)) {
  const bytes = await make();
  mkdirSync(dirname(join(out, name)), { recursive: true });
  writeFileSync(join(out, name), bytes);
}
