// The customer register's form rules, shared by every page that adds a customer.

export const CUSTOMER_RULES = {
  name: { label: "이름", required: true, maxLength: 40 },
  birth_date: { label: "생년월일", birth: true },
  phone: { label: "휴대폰 번호", pattern: /^0\d{1,2}-?\d{3,4}-?\d{4}$/, message: "휴대폰 번호는 010-1234-5678 형식으로 입력해 주세요." },
  email: { label: "이메일", pattern: /^[^\s@]+@[^\s@]+\.[^\s@]+$/, message: "이메일 주소 형식이 올바르지 않습니다." },
  anniversary_date: { label: "결혼기념일", date: true },
  policy_renewal_date: { label: "증권 갱신예정일", date: true },
};

// The rules with `fields` (keys of the customer record) made required; a field without a rule
// of its own gets one that only asks for a value.
export function rulesRequiring(fields, labels = {}) {
  const rules = { ...CUSTOMER_RULES };
  for (const field of fields ?? []) {
    rules[field] = { label: labels[field] ?? field, ...(rules[field] ?? {}), required: true };
  }
  return rules;
}
