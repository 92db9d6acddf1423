// Parses every text of a query catalogue as T-SQL (the dialect of the
// production inventory server) and prints one line per text that does not
// parse. Placeholders become T-SQL parameters first, as the agent binds them.
//   node tests/catalogue_tsql.js cfg/queries.json
'use strict';
const fs = require('fs');
const { Parser } = require('node-sql-parser');

const catalogue = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const parser = new Parser();
let failed = 0;
for (const entry of catalogue) {
  const text = entry.value.join(' ').replace(/\$ARG1\$/g, '@p1').replace(/\$ARG2\$/g, '@p2');
  try {
    parser.astify(text, { database: 'transactsql' });
  } catch (err) {
    failed += 1;
    console.log(`${entry.key}: ${String(err.message).split('\n')[0]}`);
  }
}
console.log(`${catalogue.length - failed} of ${catalogue.length} texts parse as T-SQL`);
process.exit(failed === 0 ? 0 : 1);
