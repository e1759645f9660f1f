// A module: imports, exports, classes, async code, private fields.
export const answer = 42
export default class Counter {
  #count = 0
  static #instances = 0
  get count () { return this.#count }
  increment () { this.#count++ }
  has (o) { return #count in o }
}
export async function load (url) {
  const response = await fetch(url)
  for await (const chunk of response.body) {
    console.log(chunk)
  }
  return await /x/.exec(url)
}
export function* gen () {
  yield 1
  yield* [2, 3]
  yield /re/
}
const big = 123n ** 2n
const sep = 1_000_000
const obj = { ...{ a: 1 }, b: [...'xy'] }
label: for (const x of [1]) continue label
