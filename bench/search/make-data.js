// Writes the search benchmark's database as an import file: 20 lists of the
// fields a user's list has (name, status, priority, due date, time, notes,
// tags, progress) and N items spread over them, their texts drawn from a
// vocabulary of everyday work so that a two-character query such as "报告"
// matches a few percent of the items, as it would in a real list.
//   node make-data.js <file.json> [items]
// Deterministic: every run writes the same file.
'use strict';
const fs = require('node:fs');

const [file, itemsArg] = process.argv.slice(2);
const ITEMS = Number(itemsArg || 100000);
const LISTS = 20;
const BASE = 1765000000000;
const DAY = 86400000;

let seed = 12345;
function rnd() {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return seed / 4294967296;
}
const pick = (xs) => xs[Math.floor(rnd() * xs.length)];

const VERBS = ['整理', '准备', '提交', '审核', '跟进', '联系', '修改', '更新', '安排', '确认', '讨论', '编写', '测试',
  '发布', '检查', '采购', '预订', '回复', '汇总', '规划', '翻译', '归档', '复盘', '签署', '评估'];
const THINGS = ['客户资料', '周报', '合同', '预算表', '会议纪要', '方案', '材料', '发票', '需求文档', '季度计划', '培训课程',
  '招聘启事', '供应商名单', '网站首页', '设计稿', '销售数据', '演示文稿', '年度总结', '报价单', '用户反馈', '接口说明',
  '服务器配置', '财务报表', '市场调研报告', '项目进度表', '产品路线图', '测试用例', '发布说明', '差旅安排', '库存清单'];
const WHERE = ['北京', '上海', '深圳', '杭州', '成都', '广州', '南京', '武汉', '西安', '苏州'];
const WHO = ['张伟', '王芳', '李娜', '刘洋', '陈静', '杨磊', '赵敏', '黄强', '周杰', '吴婷', 'Alice', 'Bob', 'Kevin'];
const LATIN = ['API', 'Q3', 'OKR', 'KPI', 'PPT', 'Review', 'Sprint', 'v2.1', 'CRM', 'ERP'];
const NOTES = ['需要与{who}确认细节', '等{who}回复后再推进', '参考上次{where}会议的结论', '预算不超过 {n} 元',
  '优先处理{thing}部分', '周五前完成初稿', '附件在共享盘里', '和{who}一起过一遍'];
const PROGRESS = ['已完成初稿，等待评审', '已联系{who}，约了下周{where}见面', '{thing}已经更新', '卡在审批流程',
  '已发邮件给{who}', '第一轮修改完成'];
const TAGS = ['重要', '紧急', '个人', '工作', '学习', '家庭', '财务', '健康'];
const STATUS = ['未开始', '进行中', '已完成', '已取消'];
const PRIORITY = ['0 紧急', '1 高', '2 中', '3 低'];

function fill(t) {
  return t.replace('{who}', pick(WHO)).replace('{where}', pick(WHERE)).replace('{thing}', pick(THINGS))
    .replace('{n}', String(1000 + Math.floor(rnd() * 9000)));
}

const lists = [];
const fields = [];
const roles = [];
let fieldId = 0;
for (let l = 1; l <= LISTS; l++) {
  lists.push({ id: l, name: `清单 ${l}`, groupName: l % 3 ? '工作' : null, order: l, createdAt: BASE - 400 * DAY,
    archived: l === LISTS });
  const add = (name, type, extra = {}) => {
    fields.push(Object.assign({ id: ++fieldId, listId: l, name, type, options: [], order: fieldId, visible: true }, extra));
    return String(fieldId);
  };
  const opts = (labels) => labels.map((label) => ({ label, color: 'blue' }));
  roles.push({
    number: add('编号', 'auto-number', { systemKey: 'number' }),
    name: add('事项名称', 'text'),
    status: add('状态', 'single-select', { systemKey: 'status', options: opts(STATUS) }),
    priority: add('优先级', 'priority', { systemKey: 'priority', options: opts(PRIORITY) }),
    due: add('截止日期', 'date', { systemKey: 'dueDate' }),
    time: add('时间', 'datetime'),
    notes: add('备注', 'text'),
    tags: add('标签', 'multi-select', { options: opts(TAGS) }),
    progress: add('进展', 'progress', { systemKey: 'progress' }),
  });
}

const items = [];
for (let i = 0; i < ITEMS; i++) {
  const l = i % LISTS;
  const r = roles[l];
  const name = `${pick(VERBS)}${rnd() < 0.5 ? pick(WHERE) : ''}${pick(THINGS)}${rnd() < 0.2 ? ' ' + pick(LATIN) : ''}`;
  const data = {
    [r.name]: name,
    [r.status]: pick(STATUS),
    [r.priority]: pick(PRIORITY),
    [r.due]: BASE + Math.floor((rnd() - 0.5) * 180) * DAY,
    [r.time]: `${String(8 + Math.floor(rnd() * 10)).padStart(2, '0')}:${rnd() < 0.5 ? '00' : '30'}`,
    [r.tags]: TAGS.filter(() => rnd() < 0.2),
  };
  if (rnd() < 0.4) data[r.notes] = fill(pick(NOTES));
  if (rnd() < 0.3) data[r.progress] = [{ text: fill(pick(PROGRESS)), at: BASE - Math.floor(rnd() * 30) * DAY }];
  const createdAt = BASE - Math.floor(rnd() * 365) * DAY;
  items.push({ id: i + 1, listId: l + 1, data, createdAt, updatedAt: createdAt + Math.floor(rnd() * 30) * DAY });
}
fs.writeFileSync(file, JSON.stringify({ lists, fields, items }));
