import * as M from 'WEMath';
export function update(v) { return `${v}` / 2; }
export default { a: /x[/]/g };
